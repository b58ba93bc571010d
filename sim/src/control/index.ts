// The simulator's own control endpoint, /__sim/ on every regional server:
// verification codes, fault switches, forced state changes for tests.
import type { Router } from '../http.ts';
import type { Region } from '../cxs/server.ts';
import type { Sim } from '../sim.ts';
import { registerAccountControl } from './accounts.ts';
import { registerFaultControl } from './faults.ts';
import { registerNetControl } from './net.ts';
import { registerOssControl } from './oss.ts';
import { registerPeerControl } from './peer.ts';
import { registerStateControl } from './state.ts';

export function registerControl(r: Router, g: Region, sim: Sim) {
  r.get('/__sim/health', () => ({
    ok: true,
    region: g.name,
    edition: g.cfg.edition,
    regions: sim.regions.map((x) => ({ name: x.name, edition: x.cfg.edition, api: x.api, ftp: `127.0.0.1:${x.otaFtp.port}` })),
    oss: `http://127.0.0.1:${sim.oss.port}`,
    zt: { state: sim.zt.state, home: sim.zt.home, address: sim.zt.address },
    dtu_ftp: { port: sim.world.dtuFtpPort, user: 'root', pass: sim.world.dtuFtpPass },
  }));

  registerAccountControl(r, g);
  registerFaultControl(r, g, sim);
  registerNetControl(r, g, sim);
  registerOssControl(r, sim.faults);
  registerStateControl(r, g, sim);
  registerPeerControl(r, g);
}
