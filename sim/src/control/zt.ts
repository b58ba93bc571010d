// The virtual network service: up or down, its paths to the DTUs' nodes, its
// joined networks and the requests it saw, and the service manager's calls
// with their switches. Served by every regional server and by the control
// port of the service run alone (peer.ts).
import { sendJson, type Router } from '../http.ts';
import type { Faults } from '../faults.ts';
import type { PeerPath, ZtService } from '../zt/service.ts';
import { body } from './common.ts';

const flag = (v: unknown) => v === true || v === 'true' || v === '1';

export function registerZtControl(r: Router, zt: ZtService, faults: Faults) {
  r.get('/__sim/zt', () => ({
    state: zt.state,
    address: zt.address,
    home: zt.home,
    port: zt.port,
    joined: zt.joinedNetworks(),
    reachable: zt.reachable(),
    calls: zt.managerCalls,
    up_at_ms: zt.upAt ?? null,
  }));

  // ?manager=1 is the service manager's own call (sim/bin/systemctl): it is
  // listed in "calls" and follows the never_stop, never_start and
  // start_delay_ms switches. Without it the service goes down or up at once.
  r.post('/__sim/zt/stop', async (ctx) => {
    if (flag(body(ctx).manager)) await zt.managerStop();
    else await zt.stop();
    return { state: zt.state };
  });

  r.post('/__sim/zt/start', async (ctx) => {
    const b = body(ctx);
    if (flag(b.manager)) {
      zt.managerStart();
      return { state: zt.state };
    }
    const delay = Number(b.delay_ms ?? 0) || 0;
    if (delay > 0) {
      void zt.start(delay).catch((e) => console.error('[sim] zt start failed', e));
      return { state: zt.state };
    }
    await zt.start();
    return { state: zt.state };
  });

  r.post('/__sim/zt/restart', async (ctx) => {
    if (flag(body(ctx).manager)) {
      await zt.managerStop();
      zt.managerStart();
    } else zt.restartSoon();
    return { state: zt.state };
  });

  // How the service reaches a DTU's node: "direct", "relayed", "none" (not
  // seen) or "auto" (serial numbers ending in an even digit direct).
  r.post('/__sim/zt/peer', (ctx) => {
    const b = body(ctx);
    const dn = String(b.dn ?? '');
    const path = String(b.path ?? '');
    if (!dn || !['direct', 'relayed', 'none', 'auto'].includes(path)) {
      sendJson(ctx, { error: 'dn and path (direct, relayed, none, auto) expected' }, 400);
      return;
    }
    zt.setPeerPath(dn, path as PeerPath | 'auto');
    return { dn, path: zt.pathOf(dn) };
  });

  // The joined networks as the API shows them; PUT replaces them with a
  // list of partial records (at least "nwid"), shown over the defaults.
  r.get('/__sim/zt/networks', () => zt.networks());
  r.put('/__sim/zt/networks', (ctx) => {
    const list: unknown = ctx.json();
    if (!Array.isArray(list) || list.some((n) => typeof n !== 'object' || n === null || typeof n.nwid !== 'string')) {
      sendJson(ctx, { error: 'a list of records with an nwid expected' }, 400);
      return;
    }
    zt.setNetworks(list as Record<string, unknown>[]);
    return zt.networks();
  });

  // Every request the API saw: method, path (with its query) and the token
  // header as sent (null without one).
  r.get('/__sim/zt/requests', () => zt.requests);

  const faultsView = () => ({
    fail_delete: faults.ztFailDelete,
    never_start: faults.ztNeverStart,
    never_stop: faults.ztNeverStop,
    start_delay_ms: faults.ztStartDelayMs,
  });
  r.get('/__sim/zt/faults', faultsView);
  r.post('/__sim/zt/faults', (ctx) => {
    const b = body(ctx);
    if (b.fail_delete !== undefined)
      faults.ztFailDelete = (Array.isArray(b.fail_delete) ? b.fail_delete : [b.fail_delete]).map((v) => String(v).toLowerCase());
    if (b.never_start !== undefined) faults.ztNeverStart = flag(b.never_start);
    if (b.never_stop !== undefined) faults.ztNeverStop = flag(b.never_stop);
    if (b.start_delay_ms !== undefined) faults.ztStartDelayMs = Number(b.start_delay_ms) >= 0 ? Number(b.start_delay_ms) : -1;
    return faultsView();
  });
}
