// Addresses of DTUs that stop answering, as when the remote network breaks
// down between this PC and a DTU: their traffic is routed into a link
// without carrier, where it is lost without an error on the sending side
// (a ping then simply gets no reply). Needs root, as the simulator's other
// fixed addresses and ports do.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const SRC = '10.254.254.1';

export class NetMute {
  private muted = new Set<string>();
  readonly link: string;

  /** `id` keeps the link of simulators with different port offsets apart. */
  constructor(id: number) {
    this.link = `cxsmute${id}`.slice(0, 15);
  }

  private ip(args: string[]) {
    execFileSync('ip', args, { stdio: 'pipe' });
  }

  private ensureLink() {
    if (fs.existsSync(`/sys/class/net/${this.link}`)) return;
    // The peer stays down: the link has no carrier and drops what is sent.
    this.ip(['link', 'add', this.link, 'type', 'veth', 'peer', 'name', `${this.link}p`.slice(0, 15)]);
    this.ip(['addr', 'add', `${SRC}/30`, 'dev', this.link]);
    // Loopback destinations may leave through this link.
    fs.writeFileSync(`/proc/sys/net/ipv4/conf/${this.link}/route_localnet`, '1');
    this.ip(['link', 'set', this.link, 'up']);
  }

  /** Mutes or unmutes the addresses; answers the error text, or "". */
  set(addrs: string[], on: boolean): string {
    try {
      if (on) {
        this.ensureLink();
        for (const a of addrs) {
          this.ip(['route', 'replace', `${a}/32`, 'dev', this.link, 'table', 'local', 'src', SRC]);
          this.muted.add(a);
        }
      } else {
        for (const a of addrs) {
          if (!this.muted.delete(a)) continue;
          try {
            this.ip(['route', 'del', `${a}/32`, 'dev', this.link, 'table', 'local']);
          } catch {
            /* gone with the link already */
          }
        }
        if (this.muted.size === 0) this.clear();
      }
      return '';
    } catch (e) {
      const err = e as { stderr?: Buffer; message: string };
      return (err.stderr?.toString().trim() || err.message).slice(0, 300);
    }
  }

  list(): string[] {
    return [...this.muted];
  }

  /** Removes the link and with it every route through it (also a crashed run's). */
  clear() {
    this.muted.clear();
    if (!fs.existsSync(`/sys/class/net/${this.link}`)) return;
    try {
      this.ip(['link', 'del', this.link]);
    } catch {
      /* nothing to remove */
    }
  }
}
