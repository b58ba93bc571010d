// Faults a test switches on: slow or failing replies, the hostile pages,
// dropped status sockets and odd status messages, failing networks, the
// region's port or its OTA FTP service gone.
import { HttpError, type Router } from '../http.ts';
import type { Region } from '../cxs/server.ts';
import type { Sim } from '../sim.ts';
import { noFaults } from '../faults.ts';
import { registerHostile } from '../hostile.ts';
import { body } from './common.ts';

export function registerFaultControl(r: Router, g: Region, sim: Sim) {
  const s = g.store;

  const faultsView = () => ({
    slow_ms: sim.faults.slowMs,
    fail500: sim.faults.fail500,
    match: sim.faults.match,
    oss_rate: sim.faults.ossRate,
    dtu_ftp_rate: sim.faults.dtuFtpRate,
    hostile_vnc: sim.faults.hostileVnc,
  });
  r.get('/__sim/faults', faultsView);
  registerHostile(r);
  r.post('/__sim/faults', (ctx) => {
    const b = body(ctx);
    if (b.slow_ms !== undefined) sim.faults.slowMs = Math.max(0, Number(b.slow_ms) || 0);
    if (b.fail500 !== undefined) sim.faults.fail500 = Number(b.fail500) || 0;
    if (b.match !== undefined) sim.faults.match = String(b.match);
    if (b.oss_rate !== undefined) sim.faults.ossRate = Math.max(0, Number(b.oss_rate) || 0);
    if (b.dtu_ftp_rate !== undefined) sim.faults.dtuFtpRate = Math.max(0, Number(b.dtu_ftp_rate) || 0);
    if (b.hostile_vnc !== undefined) sim.faults.hostileVnc = b.hostile_vnc === true || b.hostile_vnc === 'true';
    return faultsView();
  });
  r.del('/__sim/faults', () => {
    Object.assign(sim.faults, noFaults());
    for (const dn of [...sim.hosts.muted]) sim.hosts.mute(dn, false);
    return faultsView();
  });

  r.post('/__sim/ws/close', (ctx) => ({ closed: g.closeChannels(Number(body(ctx).code ?? 1006) || 1006) }));

  r.post('/__sim/push', (ctx) => {
    const b = body(ctx);
    if (typeof b.raw === 'string') return { sent: g.pushRaw(b.raw) };
    const d = s.dtus.get(String(b.dn ?? ''));
    if (!d) throw new HttpError(404);
    const failed = b.ok === false || b.ok === 'false';
    g.pushState(d, failed ? String(b.code ?? 'NG_UNKNOWN') : undefined);
    return { sent: true };
  });

  r.post('/__sim/unet-fail', (ctx) => {
    const b = body(ctx);
    const dn = String(b.dn ?? '');
    if (!s.dtus.has(dn)) throw new HttpError(404);
    const kind = b.kind === 'route' ? 'route' : 'unet';
    g.nets.failNext.set(`${kind}:${dn}`, String(b.code ?? 'NG_TIME_OUT'));
    return { dn, kind, code: g.nets.failNext.get(`${kind}:${dn}`) };
  });

  // The regional server goes away (its port refuses connections) for a
  // while, then comes back: the client must tell the user, not hang.
  r.post('/__sim/down', (ctx) => {
    const ms = Math.min(Number(body(ctx).ms ?? 5000) || 5000, 120_000);
    setTimeout(() => void g.pause(ms), 50);
    return { down_ms: ms };
  });

  // The region's OTA FTP service: {"on": false} stops it (an upload in
  // flight breaks off); {"on": true, "rate": N} starts it, N bytes/s per
  // transfer (0 = unlimited). GET reads the state.
  r.get('/__sim/ota-ftp', () => g.otaFtpState);
  r.post('/__sim/ota-ftp', async (ctx) => {
    const b = body(ctx);
    const on = !(b.on === false || b.on === '0' || b.on === 'false');
    if (!on) await g.stopOtaFtp();
    else await g.startOtaFtp(b.rate !== undefined ? Math.max(0, Number(b.rate) || 0) : undefined);
    return g.otaFtpState;
  });
}
