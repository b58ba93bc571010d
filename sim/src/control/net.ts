// The ways to the DTUs: the ZeroTier service (zt.ts), HMI hosts frozen,
// DTU addresses muted or slowed.
import { HttpError, type Router } from '../http.ts';
import type { Region } from '../cxs/server.ts';
import type { Sim } from '../sim.ts';
import { hmiIp, plcIp } from '../world.ts';
import { registerZtControl } from './zt.ts';
import { body } from './common.ts';

export function registerNetControl(r: Router, g: Region, sim: Sim) {
  const s = g.store;
  registerZtControl(r, sim.zt, sim.faults);

  r.post('/__sim/hmi/mute', (ctx) => {
    const b = body(ctx);
    const on = !(b.on === false || b.on === '0' || b.on === 'false');
    sim.hosts.mute(String(b.dn ?? ''), on);
    return { dn: b.dn, muted: on };
  });

  r.post('/__sim/net/mute', (ctx) => {
    const b = body(ctx);
    const d = s.dtus.get(String(b.dn ?? ''));
    if (!d || !d.addr) throw new HttpError(404);
    const on = !(b.on === false || b.on === '0' || b.on === 'false');
    const error = sim.netMute.set([hmiIp(d.addr), plcIp(d.addr)], on);
    return { dn: d.dn, muted: on && !error, error, addrs: sim.netMute.list() };
  });

  r.post('/__sim/net/latency', async (ctx) => {
    const ms = Math.max(0, Number(body(ctx).ms ?? 0) || 0);
    const error = await sim.netDelay.set(ms);
    return { ms: sim.netDelay.ms, error };
  });
}
