// The machines behind the DTUs: while this PC is a member of a DTU's working
// remote network, the DTU's FTP service and its HMI host listen on the DTU's
// HMI address; when the network goes away, so do they.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFtp } from './ftp.ts';
import { startChild, type Child } from './proc.ts';
import { hmiIp, type World } from './world.ts';
import type { ZtService } from './zt/service.ts';

const SIM_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');

interface Host {
  dn: string;
  addr: number;
  ftp?: Child;
  hmi?: Child;
}

/** How to start an HMI host for one address, or null while no HMI host simulator is installed. */
export type HmiLauncher = (ip: string, dn: string) => { cmd: string; args: string[]; cwd?: string; ready?: RegExp } | null;

export class DtuHosts {
  private hosts = new Map<string, Host>();
  private busy: Promise<void> = Promise.resolve();
  private again = false;
  private stopped = false;
  readonly muted = new Set<string>();
  errors: string[] = [];

  constructor(
    private world: World,
    private zt: ZtService,
    private hmi: HmiLauncher,
    private ftpRate: () => number = () => 0,
  ) {
    zt.on('change', () => this.kick());
  }

  kick() {
    if (this.stopped) return;
    if (this.again) return;
    this.again = true;
    this.busy = this.busy.then(async () => {
      this.again = false;
      await this.reconcile().catch((e) => this.note(`reconcile: ${e.message}`));
    });
  }

  /** Resolves once the services match the current membership. */
  async settled(): Promise<void> {
    for (let i = 0; i < 50; i++) {
      await this.busy;
      if (!this.again) return;
    }
  }

  private note(msg: string) {
    this.errors.push(msg);
    if (this.errors.length > 50) this.errors.shift();
    console.error(`[sim] ${msg}`);
  }

  private async reconcile() {
    const want = new Map<string, { dn: string; addr: number; ftp: boolean; watch: boolean; ftpRoot: string }>();
    for (const r of this.zt.reachable()) {
      const net = this.world.nets.get(r.nwid);
      if (!net || !net.addr) continue;
      const svc = net.services();
      want.set(r.dn, { dn: r.dn, addr: r.addr, ...svc });
    }
    for (const [dn, h] of this.hosts) {
      const w = want.get(dn);
      if (!w || w.addr !== h.addr) {
        await this.down(h);
        this.hosts.delete(dn);
      }
    }
    for (const w of want.values()) {
      let h = this.hosts.get(w.dn);
      if (!h) {
        h = { dn: w.dn, addr: w.addr };
        this.hosts.set(w.dn, h);
      }
      const ip = hmiIp(w.addr);
      if (w.ftp && !h.ftp) {
        seedDtuFiles(w.ftpRoot);
        try {
          h.ftp = await startFtp({
            host: ip,
            port: this.world.dtuFtpPort,
            root: w.ftpRoot,
            user: 'root',
            pass: this.world.dtuFtpPass,
            banner: `DTU ${w.dn} FTP ready.`,
            label: `dtu-ftp ${w.dn}`,
            rate: this.ftpRate(),
          });
        } catch (e) {
          this.note(`DTU FTP of ${w.dn} on ${ip}:${this.world.dtuFtpPort} failed: ${(e as Error).message}`);
        }
      } else if (!w.ftp && h.ftp) {
        await h.ftp.stop();
        h.ftp = undefined;
      }
      if (w.watch && !h.hmi) {
        const how = this.hmi(ip, w.dn);
        if (how) {
          try {
            h.hmi = await startChild(how.cmd, how.args, { cwd: how.cwd, ready: how.ready, label: `hmi ${w.dn}` });
            if (this.muted.has(w.dn)) h.hmi.proc.kill('SIGSTOP');
          } catch (e) {
            this.note(`HMI host of ${w.dn} on ${ip} failed: ${(e as Error).message}`);
          }
        }
      } else if (!w.watch && h.hmi) {
        await h.hmi.stop();
        h.hmi = undefined;
      }
    }
  }

  private async down(h: Host) {
    await Promise.all([h.ftp?.stop(), h.hmi?.stop()]);
    h.ftp = h.hmi = undefined;
  }

  /** An HMI host that stops answering: its process is frozen until unmuted. */
  mute(dn: string, on: boolean) {
    if (on) this.muted.add(dn);
    else this.muted.delete(dn);
    const p = this.hosts.get(dn)?.hmi?.proc;
    if (p) p.kill(on ? 'SIGSTOP' : 'SIGCONT');
  }

  list() {
    return [...this.hosts.values()].map((h) => ({ dn: h.dn, ip: hmiIp(h.addr), ftp: !!h.ftp, hmi: !!h.hmi, muted: this.muted.has(h.dn) }));
  }

  async stop() {
    this.stopped = true;
    await this.busy;
    await Promise.all([...this.hosts.values()].map((h) => this.down(h)));
    this.hosts.clear();
  }
}

/** The HMI host simulator of sim/hmi (see its README): one process per DTU address. */
export function defaultHmiLauncher(ports = { native: 2025, web: 2026 }): HmiLauncher {
  const custom = process.env.SIM_HMI_CMD;
  if (custom) {
    // A command template, for example "node my-hmi.js --host {ip}".
    return (ip, dn) => {
      const parts = custom
        .split(/\s+/)
        .filter(Boolean)
        .map((p) => p.replaceAll('{ip}', ip).replaceAll('{dn}', dn));
      return { cmd: parts[0], args: parts.slice(1) };
    };
  }
  const dir = path.join(SIM_DIR, 'hmi');
  const bin = path.join(dir, 'bin', 'hmi-host');
  return (ip) => {
    if (!fs.existsSync(bin) || !fs.existsSync(path.join(dir, 'node_modules'))) return null;
    return {
      cmd: bin,
      args: [
        '--host',
        ip,
        '--native-port',
        String(ports.native),
        '--web-port',
        String(ports.web),
        '--vars',
        '60',
        '--limit',
        '20',
        '--quiet',
      ],
      ready: /hmi-host ready/,
    };
  };
}

/** A DTU's file system as an engineer finds it: project, recipes, logs and a USB stick. */
export function seedDtuFiles(root: string) {
  if (fs.existsSync(root)) return;
  const put = (rel: string, data: string | Buffer) => {
    const f = path.join(root, rel);
    fs.mkdirSync(path.dirname(f), { recursive: true });
    fs.writeFileSync(f, data);
  };
  const pattern = (n: number) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 31 + 7) & 0xff));
  put('project/app.propkg', pattern(24 * 1024));
  put('project/app_backup.propkg', pattern(18 * 1024));
  put('recipe/recipe_01.csv', 'id,name,temp,speed\n1,Bread,180,20\n2,Cake,160,15\n');
  put('recipe/reçete_ekmek.csv', 'id,ad,sıcaklık\n1,Ekmek,180\n');
  put('配方/配方一.csv', '编号,名称,温度\n1,面包,180\n');
  put(
    'logs/alarm.log',
    Array.from(
      { length: 40 },
      (_, i) => `2025-11-${String((i % 28) + 1).padStart(2, '0')} 08:${String(i).padStart(2, '0')}:00 ALARM ${100 + i} Motor overload`,
    ).join('\n') + '\n',
  );
  put('logs/operation.log', '2025-11-28 09:00:00 login admin\n');
  put('data_10000.bin', pattern(10000));
  put('empty.dat', Buffer.alloc(0));
  put('readme.txt', 'HMI storage\n');
  fs.mkdirSync(path.join(root, 'usb'), { recursive: true });
}
