// Round-trip time of the DTU addresses. Every 127.x address answers a ping
// on loopback at once, in microseconds, which a watcher counting whole
// milliseconds reads as 0 ms, where a real remote network takes a few. An
// echo responder (py/icmp_delay.py) answers pings to the DTU networks after
// a delay, and routing rules drop the kernel's own immediate replies: the
// local table's rule moves from preference 0 to 3, so that two rules can
// come first, one that lets the responder's marked replies through and one
// that drops every other ICMP packet from the DTU networks. The local table
// moves no further than that, so that a host's own rules (a VPN's, a
// container network's) keep coming after it. Needs root, as
// the simulator's other fixed addresses and ports do. Everything is undone
// when the simulator stops (and a crashed run's leftovers when it starts).
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PYTHON } from './ftp.ts';
import { startChild, type Child } from './proc.ts';

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'py', 'icmp_delay.py');
const MARK = '0x5eed';
// Rule preferences: the marked replies, the drop, then the local table.
const PASS_PREF = '1';
const DROP_PREF = '2';
const LOCAL_PREF = '3';
export const DTU_NETS = ['127.0.10.0/24', '127.0.20.0/24'];

function ip(args: string[]): boolean {
  try {
    execFileSync('ip', args, { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

const rules = () => {
  try {
    return execFileSync('ip', ['rule', 'show'], { encoding: 'utf8' });
  } catch {
    return '';
  }
};

export class NetDelay {
  private child?: Child;
  ms = 0;
  /** This simulator set the rules (a second one beside it leaves them alone). */
  owned = false;

  /** Answers the DTU networks' pings after `ms` milliseconds (0: at once, the kernel's own way). */
  async set(ms: number): Promise<string> {
    await this.clear();
    if (!(ms > 0)) return '';
    try {
      this.child = await startChild(PYTHON, [SCRIPT, '--delay-ms', String(ms), '--nets', DTU_NETS.join(','), '--mark', MARK], {
        ready: /ready/,
        label: 'icmp-delay',
      });
    } catch (e) {
      return (e as Error).message.slice(0, 300);
    }
    const ok =
      (/^0:\s+from all lookup local/m.test(rules())
        ? ip(['rule', 'add', 'pref', LOCAL_PREF, 'lookup', 'local']) && ip(['rule', 'del', 'pref', '0', 'lookup', 'local'])
        : true) &&
      ip(['rule', 'add', 'pref', PASS_PREF, 'fwmark', MARK, 'lookup', 'local']) &&
      DTU_NETS.every((n) => ip(['rule', 'add', 'pref', DROP_PREF, 'from', n, 'ipproto', 'icmp', 'blackhole']));
    this.owned = true;
    if (!ok) {
      await this.clear();
      return 'routing rules could not be set';
    }
    this.ms = ms;
    return '';
  }

  async clear() {
    this.ms = 0;
    this.owned = false;
    await this.child?.stop();
    this.child = undefined;
    const now = rules();
    if (now.includes(`fwmark ${MARK}`)) ip(['rule', 'del', 'pref', PASS_PREF, 'fwmark', MARK, 'lookup', 'local']);
    for (const n of DTU_NETS) while (ip(['rule', 'del', 'pref', DROP_PREF, 'from', n, 'ipproto', 'icmp', 'blackhole']));
    if (new RegExp(`^${LOCAL_PREF}:\\s+from all lookup local`, 'm').test(rules())) {
      if (!/^0:\s+from all lookup local/m.test(rules())) ip(['rule', 'add', 'pref', '0', 'lookup', 'local']);
      ip(['rule', 'del', 'pref', LOCAL_PREF, 'lookup', 'local']);
    }
  }
}
