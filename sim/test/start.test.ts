// A simulator that cannot start leaves nothing running behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { Sim } from '../src/sim.ts';

const OFFSET = 14000;
const listenOn = (port: number) =>
  new Promise<net.Server>((ok, fail) => {
    const s = net.createServer();
    s.once('error', fail);
    s.listen(port, '127.0.0.1', () => ok(s));
  });

test("a region that cannot listen fails the start, and the other regions' FTP services are stopped", async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sim-test-'));
  after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  // Europe's REST port is taken; Asia starts its FTP service meanwhile.
  const taken = await listenOn(18080 + OFFSET);
  after(() => taken.close());
  const sim = new Sim({
    editions: ['global'],
    ztHome: path.join(tmp, 'zt'),
    stateDir: path.join(tmp, 'state'),
    portOffset: OFFSET,
    dtuFtpPort: 2100 + OFFSET / 1000,
    dtuCount: 4,
    bins: { global: path.join(tmp, 'none'), cn: path.join(tmp, 'none') },
    hmi: () => null,
    ztStartDelayMs: 100,
    ztConfigDelayMs: 100,
  });
  await assert.rejects(sim.start(), /EADDRINUSE/);
  await sim.stop();
  // A service still starting when the stop ran would come up only now.
  await new Promise((r) => setTimeout(r, 1500));
  // Free: the next simulator can have it.
  const asiaFtp = await listenOn(12122 + OFFSET);
  asiaFtp.close();
});
