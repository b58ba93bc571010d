// What the regional servers, the ZeroTier service and the DTU hosts share:
// the pool of DTU addresses, the remote networks the servers allocated and
// the private root that every server hands out at sign-in.
import { EventEmitter } from 'node:events';
import crypto from 'node:crypto';

export interface UNet {
  nwid: string;
  name: string; // "cx-unet-" + serial number
  dn: string;
  addr: number; // the DTU's N: HMI at 127.0.10.N, PLC route at 127.0.20.N
  region: string;
  /** True while the server side of the network is up ("work"). */
  up: boolean;
  routeUp: boolean;
  /** The DTU's service switches, read when the network becomes reachable. */
  services: () => { ftp: boolean; watch: boolean; ftpRoot: string };
}

export const hmiIp = (n: number) => `127.0.10.${n}`;
export const plcIp = (n: number) => `127.0.20.${n}`;

export class World extends EventEmitter {
  readonly nets = new Map<string, UNet>();
  private addrs = new Set<number>();
  /** The private root set: its 16-hex-digit id and the root definition file's bytes. */
  readonly root: { world: string; conf: Buffer };
  /** Password of every DTU's FTP account "root" (the UI carries the same value as a setting). */
  dtuFtpPass = '246810';
  dtuFtpPort = 21;

  constructor() {
    super();
    const world = '000000c0e7e40001';
    const body = Buffer.concat([
      Buffer.from([0x01]),
      Buffer.from(world, 'hex'),
      Buffer.from('corvex local cloud root\0', 'utf8'),
      crypto.createHash('sha512').update(world).digest(),
    ]);
    this.root = { world, conf: body };
  }

  takeAddr(): number {
    for (let n = 1; n <= 254; n++) {
      if (!this.addrs.has(n)) {
        this.addrs.add(n);
        return n;
      }
    }
    return 0;
  }

  releaseAddr(n: number) {
    this.addrs.delete(n);
  }

  addNet(net: UNet) {
    this.nets.set(net.nwid, net);
    this.emit('change');
  }

  updateNet(nwid: string, patch: Partial<UNet>) {
    const n = this.nets.get(nwid);
    if (!n) return;
    Object.assign(n, patch);
    this.emit('change');
  }

  removeNet(nwid: string) {
    if (this.nets.delete(nwid)) this.emit('change');
  }
}
