// sim/peer: one service of the simulated cloud alone, on ephemeral loopback
// ports, for a test that needs just that peer. Prints "PORTS <api> <control>"
// once both listen; SIGINT or SIGTERM stops it. The control port serves the
// service's part of the /__sim/ API (control/zt.ts, control/oss.ts).
import http from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { closeServer, listen, Router } from './http.ts';
import { noFaults } from './faults.ts';
import { World } from './world.ts';
import { ZtService } from './zt/service.ts';
import { OssServer } from './oss/server.ts';
import { folderStore } from './oss/store.ts';
import { registerZtControl } from './control/zt.ts';
import { registerOssControl } from './control/oss.ts';

const USAGE = `usage: sim/peer zt --home DIR [--node-id ID] [--start-delay-ms N]
       sim/peer oss --root DIR [--key ID:SECRET]... [--writer ID:SECRET]... [--port N]`;

async function main() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: {
      home: { type: 'string' },
      'node-id': { type: 'string' },
      'start-delay-ms': { type: 'string', default: '0' },
      root: { type: 'string' },
      key: { type: 'string', multiple: true, default: [] },
      writer: { type: 'string', multiple: true, default: [] },
      port: { type: 'string', default: '0' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  const what = positionals[0];
  if (
    values.help ||
    positionals.length !== 1 ||
    (what === 'zt' && !values.home) ||
    (what === 'oss' && !values.root) ||
    !['zt', 'oss'].includes(what)
  ) {
    console.error(USAGE);
    process.exit(values.help ? 0 : 2);
  }
  const faults = noFaults();
  const control = new Router();
  let api: number;
  let stopService: () => Promise<void>;
  if (what === 'zt') {
    const zt = new ZtService(new World(), {
      home: path.resolve(values.home!),
      port: 0,
      address: values['node-id'],
      startDelayMs: Math.max(0, Number(values['start-delay-ms']) || 0),
      faults,
    });
    await zt.start();
    registerZtControl(control, zt, faults);
    api = zt.port;
    stopService = () => zt.stop();
  } else {
    const pair = (v: string) => ({ id: v.slice(0, v.indexOf(':')), secret: v.slice(v.indexOf(':') + 1) });
    const writers = values.writer.map(pair);
    const oss = new OssServer({
      host: '127.0.0.1',
      port: Number(values.port) || 0,
      keys: [...values.key.map(pair), ...writers],
      writers: writers.map((w) => w.id),
      store: folderStore(path.resolve(values.root!)),
      faults,
    });
    await oss.start();
    registerOssControl(control, faults);
    api = oss.port;
    stopService = () => oss.stop();
  }
  const ctl = http.createServer((req, res) => void control.handle(req, res));
  const ctlPort = await listen(ctl, '127.0.0.1', 0);
  process.stdout.write(`PORTS ${api} ${ctlPort}\n`);
  const stop = () => {
    void Promise.allSettled([stopService(), closeServer(ctl)]).then(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((e) => {
  console.error(`sim/peer: ${(e as Error).message}`);
  process.exit(1);
});
