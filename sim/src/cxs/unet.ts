// HMI Net and PLC Net allocation. A network moves "join" -> "work" when it is
// switched on and "exit" -> "idle" when it is released, each step after a
// delay, and every step is pushed on the status channel.
import crypto from 'node:crypto';
import { hmiIp, plcIp } from '../world.ts';
import { idle, type Alloc, type Dtu } from './store.ts';
import type { Region } from './server.ts';

export class NetManager {
  /** Codes with which the next HMI or PLC Net allocation of a DTU fails ("unet:" / "route:" + dn). */
  readonly failNext = new Map<string, string>();

  constructor(private g: Region) {}

  private schedule(a: Alloc, ms: number, fn: () => void) {
    if (a.timer) clearTimeout(a.timer);
    a.timer = setTimeout(() => {
      a.timer = undefined;
      fn();
    }, ms);
  }

  linkHmi(d: Dtu, uid: number): string {
    const nwid = d.unet.by === uid && d.unet.nwid ? d.unet.nwid : crypto.randomBytes(8).toString('hex');
    const fail = this.failNext.get(`unet:${d.dn}`);
    this.failNext.delete(`unet:${d.dn}`);
    if (d.unet.timer) clearTimeout(d.unet.timer);
    d.unet = { sts: 'join', by: uid, ip: hmiIp(d.addr), nwid, failCode: fail };
    const region = this.g.name;
    if (!this.g.world.nets.has(nwid)) {
      const ftpRoot = this.g.dtuFtpRoot(d.dn);
      this.g.world.addNet({
        nwid,
        name: `cx-unet-${d.dn.toLowerCase()}`,
        dn: d.dn,
        addr: d.addr,
        region,
        up: false,
        routeUp: false,
        services: () => ({ ftp: d.ftpEnable === 1, watch: d.watchEnable === 1, ftpRoot }),
      });
    } else {
      this.g.world.updateNet(nwid, { up: false });
    }
    this.g.pushState(d);
    const a = d.unet;
    this.schedule(a, this.g.store.timing.unetJoinMs, () => {
      if (d.unet !== a) return;
      if (a.failCode) {
        const code = a.failCode;
        this.g.world.removeNet(a.nwid);
        d.unet = idle();
        this.g.pushState(d, code);
        return;
      }
      a.sts = 'work';
      this.g.world.updateNet(a.nwid, { up: true });
      this.g.pushState(d);
    });
    return nwid;
  }

  unlinkHmi(d: Dtu) {
    if (d.route.sts !== 'idle') this.unlinkRoute(d);
    const a = d.unet;
    if (a.sts === 'idle') return;
    a.sts = 'exit';
    a.failCode = undefined;
    if (a.nwid) this.g.world.updateNet(a.nwid, { up: false });
    this.g.pushState(d);
    this.schedule(a, this.g.store.timing.unetExitMs, () => {
      if (d.unet !== a) return;
      if (a.nwid) this.g.world.removeNet(a.nwid);
      d.unet = idle();
      this.g.pushState(d);
    });
  }

  linkRoute(d: Dtu, uid: number, plcAddr: string) {
    const fail = this.failNext.get(`route:${d.dn}`);
    this.failNext.delete(`route:${d.dn}`);
    if (d.route.timer) clearTimeout(d.route.timer);
    d.route = { sts: 'join', by: uid, ip: plcIp(d.addr), nwid: d.unet.nwid, failCode: fail, plc: plcAddr };
    this.g.pushState(d);
    const a = d.route;
    this.schedule(a, this.g.store.timing.routeJoinMs, () => {
      if (d.route !== a) return;
      if (a.failCode) {
        const code = a.failCode;
        d.route = idle();
        this.g.pushState(d, code);
        return;
      }
      a.sts = 'work';
      if (a.nwid) this.g.world.updateNet(a.nwid, { routeUp: true });
      this.g.pushState(d);
    });
  }

  unlinkRoute(d: Dtu) {
    const a = d.route;
    if (a.sts === 'idle') return;
    a.sts = 'exit';
    a.failCode = undefined;
    if (a.nwid) this.g.world.updateNet(a.nwid, { routeUp: false });
    this.g.pushState(d);
    this.schedule(a, this.g.store.timing.routeExitMs, () => {
      if (d.route !== a) return;
      d.route = idle();
      this.g.pushState(d);
    });
  }

  /** Ends every network a user holds (sign-out of the desktop, user removed). */
  releaseAllOf(uid: number, only?: (d: Dtu) => boolean) {
    for (const d of this.g.store.dtus.values()) {
      if (only && !only(d)) continue;
      if (d.route.by === uid && d.route.sts !== 'idle' && d.route.sts !== 'exit') this.unlinkRoute(d);
      if (d.unet.by === uid && d.unet.sts !== 'idle' && d.unet.sts !== 'exit') this.unlinkHmi(d);
    }
  }

  /** Drops a DTU's networks at once (the DTU is deleted). */
  drop(d: Dtu) {
    for (const a of [d.unet, d.route]) if (a.timer) clearTimeout(a.timer);
    if (d.unet.nwid) this.g.world.removeNet(d.unet.nwid);
    d.unet = idle();
    d.route = idle();
  }
}
