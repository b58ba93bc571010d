// The whole simulated cloud: the regional servers of the chosen editions, the
// object storage, the virtual network service and the DTU hosts behind it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Region, type RegionConfig } from './cxs/server.ts';
import { registerControl } from './control/index.ts';
import { NetDelay } from './netdelay.ts';
import { NetMute } from './netmute.ts';
import { DtuHosts, defaultHmiLauncher, type HmiLauncher } from './dtuhosts.ts';
import { noFaults, type Faults } from './faults.ts';
import { LOCAL_KEYS, OssServer, releaseObjects } from './oss/server.ts';
import { World } from './world.ts';
import { ZtService } from './zt/service.ts';
import type { Edition } from './cxs/store.ts';

const REPO = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const TLS_DIR = path.join(REPO, 'sim', 'tls');
const TLS_PAIR = () => ({
  cert: fs.readFileSync(path.join(TLS_DIR, 'server.pem')),
  key: fs.readFileSync(path.join(TLS_DIR, 'server-key.pem')),
});

export interface SimOptions {
  editions: Edition[];
  ztHome: string;
  stateDir?: string;
  host?: string;
  /** Added to every fixed port (REST, FTP, storage, virtual network API); 0 for the addresses of the design. */
  portOffset?: number;
  dtuFtpPort?: number;
  dtuCount?: number;
  bins?: { global: string; cn: string };
  hmi?: HmiLauncher;
  hmiPorts?: { native: number; web: number };
  ztStartDelayMs?: number;
  /** Round-trip time of the DTU addresses in ms (0: loopback's own). */
  hmiRttMs?: number;
  ztConfigDelayMs?: number;
}

// Asia answers over TLS with the local cloud's test certificate (sim/tls/),
// so the client's TLS path is walked; Europe and China stay plain HTTP, as
// the pages reach their status channel and VNC page straight, and a browser
// does not trust the test CA.
export const REGIONS: { edition: Edition; name: string; port: number; ftpPort: number; tls?: boolean }[] = [
  { edition: 'global', name: 'Europe', port: 18080, ftpPort: 12121 },
  { edition: 'global', name: 'Asia', port: 18090, ftpPort: 12122, tls: true },
  { edition: 'cn', name: 'China', port: 18100, ftpPort: 12123 },
];

export class Sim {
  readonly world = new World();
  readonly faults: Faults = noFaults();
  readonly regions: Region[] = [];
  readonly zt: ZtService;
  readonly oss: OssServer;
  readonly hosts: DtuHosts;
  readonly netMute: NetMute;
  readonly netDelay = new NetDelay();
  readonly stateDir: string;
  private ownState = false;

  constructor(readonly o: SimOptions) {
    const off = o.portOffset ?? 0;
    const host = o.host ?? '127.0.0.1';
    if (o.stateDir) {
      this.stateDir = o.stateDir;
      fs.mkdirSync(this.stateDir, { recursive: true });
    } else {
      this.stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvex-sim-'));
      this.ownState = true;
    }
    this.world.dtuFtpPort = o.dtuFtpPort ?? 21;
    let index = 0;
    for (const r of REGIONS.filter((x) => o.editions.includes(x.edition))) {
      const first = !this.regions.some((x) => x.cfg.edition === r.edition);
      const cfg: RegionConfig = {
        name: r.name,
        edition: r.edition,
        port: r.port + off,
        ftpPort: r.ftpPort + off,
        host,
        stateDir: this.stateDir,
        regionIndex: index++,
        dtuCount: first ? (o.dtuCount ?? 40) : 12,
        primary: first,
        tls: r.tls ? TLS_PAIR() : undefined,
      };
      this.regions.push(new Region(cfg, this.world, this.faults));
    }
    this.zt = new ZtService(this.world, {
      home: o.ztHome,
      port: 9993 + off,
      startDelayMs: o.ztStartDelayMs,
      configDelayMs: o.ztConfigDelayMs,
      faults: this.faults,
    });
    const bins = o.bins ?? { global: path.join(REPO, 'build/global-local/Corvex-Ostrel'), cn: path.join(REPO, 'build/cn-local/Corvex_ZH') };
    this.oss = new OssServer({ host, port: 18070 + off, keys: LOCAL_KEYS, objects: releaseObjects(bins), faults: this.faults });
    this.hosts = new DtuHosts(this.world, this.zt, o.hmi ?? defaultHmiLauncher(o.hmiPorts), () => this.faults.dtuFtpRate);
    this.netMute = new NetMute(off);
    for (const r of this.regions) registerControl(r.router, r, this);
    const dtus = () => this.regions.flatMap((r) => [...r.store.dtus.values()]);
    this.zt.nodeOwner = (node) => dtus().find((d) => d.nodeId === node)?.dn;
    this.zt.nodeOf = (dn) => dtus().find((d) => d.dn === dn)?.nodeId || undefined;
  }

  region(name: string): Region | undefined {
    return this.regions.find((r) => r.name.toLowerCase() === name.toLowerCase());
  }

  async start() {
    this.netMute.clear();
    if (this.o.hmiRttMs) {
      const delayErr = await this.netDelay.set(this.o.hmiRttMs);
      if (delayErr) console.error(`[sim] dtu round trip stays loopback's: ${delayErr}`);
    }
    // Every start is let to end before a failure is reported: stopping while
    // another service is still starting would miss the children it starts
    // after (an FTP service left running, holding its port for the next run).
    const started = await Promise.allSettled([this.oss.start(), this.zt.start(), ...this.regions.map((r) => r.start())]);
    const failed = started.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failed) throw failed.reason;
    // Lets the stand-in service manager (sim/bin/systemctl) find this simulator.
    fs.writeFileSync(path.join(this.zt.home, '.sim-control'), `http://127.0.0.1:${this.regions[0].port}/__sim\n`);
  }

  async stop() {
    this.netMute.clear();
    if (this.netDelay.owned) await this.netDelay.clear();
    await this.hosts.stop();
    await this.zt.stop();
    for (const r of this.regions) await r.stop();
    await this.oss.stop();
    try {
      fs.rmSync(path.join(this.zt.home, '.sim-control'), { force: true });
    } catch {
      /* the folder may be gone already */
    }
    if (this.ownState) fs.rmSync(this.stateDir, { recursive: true, force: true });
  }
}
