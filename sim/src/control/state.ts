// The world's state, forced or read: a DTU's fields, the speeds of the
// timed steps, the PLC Net rule, and the networks and hosts as they stand.
import { HttpError, type Router } from '../http.ts';
import type { Region } from '../cxs/server.ts';
import type { Sim } from '../sim.ts';
import type { Timing } from '../cxs/store.ts';
import { body } from './common.ts';

const DTU_FIELDS: Record<string, string> = {
  iot_sts: 'iotSts',
  dnet_sts: 'dnetSts',
  zt_code: 'ztCode',
  plc_enable: 'plcEnable',
  vnc_enable: 'vncEnable',
  dsk_enable: 'dskEnable',
  ftp_enable: 'ftpEnable',
  watch_enable: 'watchEnable',
  vnc_ro_pass: 'vncRoPass',
  vnc_rw_pass: 'vncRwPass',
};

export function registerStateControl(r: Router, g: Region, sim: Sim) {
  const s = g.store;

  r.patch('/__sim/dtus/:dn', (ctx) => {
    const d = s.dtus.get(ctx.params.dn);
    if (!d) throw new HttpError(404);
    const b = ctx.json();
    const rec = d as unknown as Record<string, unknown>;
    for (const [k, v] of Object.entries(b)) {
      const field = DTU_FIELDS[k];
      if (field) rec[field] = typeof rec[field] === 'number' ? Number(v) : String(v);
    }
    if (d.unet.nwid) sim.world.updateNet(d.unet.nwid, {});
    g.pushState(d);
    return { dn: d.dn };
  });

  r.post('/__sim/timing', (ctx) => {
    const b = body(ctx);
    for (const reg of sim.regions) {
      for (const k of Object.keys(reg.store.timing) as (keyof Timing)[]) {
        if (b[k] !== undefined) reg.store.timing[k] = Math.max(0, Number(b[k]) || 0);
      }
    }
    return s.timing;
  });

  r.post('/__sim/plc-limit', (ctx) => {
    const one = !(body(ctx).one === false || body(ctx).one === 'false');
    for (const reg of sim.regions) reg.store.plcOnePerUser = one;
    return { one };
  });

  r.get('/__sim/state', async () => {
    await sim.hosts.settled();
    return {
      region: g.name,
      sessions: s.sessions.size,
      hosts: sim.hosts.list(),
      host_errors: sim.hosts.errors,
      nets: [...s.dtus.values()]
        .filter((d) => d.unet.sts !== 'idle' || d.route.sts !== 'idle')
        .map((d) => ({
          dn: d.dn,
          unet: { sts: d.unet.sts, by: d.unet.by, nwid: d.unet.nwid, ip: d.unet.ip },
          route: { sts: d.route.sts, by: d.route.by, ip: d.route.ip },
        })),
      factory: [...s.factory.keys()],
    };
  });
}
