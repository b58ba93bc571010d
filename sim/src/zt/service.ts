// The local management API of the virtual network service, as the desktop
// client uses it: token check, /status, /network, join and leave. Joined
// networks survive a restart of the service, as they do with the real one.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { EventEmitter } from 'node:events';
import { closeServer, listen, Router, send } from '../http.ts';
import { noFaults, type Faults } from '../faults.ts';
import { hmiIp, plcIp, type World } from '../world.ts';

export interface ZtOptions {
  home: string;
  host?: string;
  /** 0: an ephemeral port, and no port file in the home folder. */
  port?: number;
  /** The node id; without it, the one of DIR/identity.public (made when missing). */
  address?: string;
  faults?: Faults;
  /** How long a (re)start takes before the API answers. */
  startDelayMs?: number;
  /** How long a join takes until the network's configuration has arrived. */
  configDelayMs?: number;
}

interface Joined {
  nwid: string;
  joinedAt: number;
  name: string; // remembered once configured
  revision: number;
  mac: string;
  dev: string;
  denied: boolean;
  /** Fields set through the control API, shown over the computed ones. */
  fixed?: Record<string, unknown>;
}

/** A request the API saw, as the control API lists it. */
export interface SeenRequest {
  method: string;
  path: string;
  auth: string | null;
}

export const VERSION = { major: 1, minor: 14, rev: 2 };

/** How this PC reaches a DTU's node: over a path of its own, through a root, or not seen at all. */
export type PeerPath = 'direct' | 'relayed' | 'none';

export class ZtService extends EventEmitter {
  readonly home: string;
  readonly address: string;
  readonly token: string;
  private joined = new Map<string, Joined>();
  private moons = new Map<string, number>(); // world id -> file size
  private server?: http.Server;
  private router = new Router();
  private starting?: NodeJS.Timeout;
  state: 'running' | 'stopped' | 'starting' = 'stopped';
  /** The DTU a node id belongs to, and a DTU's node id (set by the simulator from its stores). */
  nodeOwner: (node: string) => string | undefined = () => undefined;
  nodeOf: (dn: string) => string | undefined = () => undefined;
  /** Paths set through the control API, by serial number; the rest follow pathOf. */
  private peerPaths = new Map<string, PeerPath>();
  /** Every request that reached the API, oldest first. */
  readonly requests: SeenRequest[] = [];
  /** What the service manager was asked, in order ("start", "stop"). */
  readonly managerCalls: string[] = [];
  /** When the API last came up (ms since the epoch); undefined while it is down. */
  upAt?: number;
  /** The port the API listens on (known once it listens). */
  port = 0;
  private readonly faults: Faults;

  constructor(
    private world: World,
    private o: ZtOptions,
  ) {
    super();
    this.home = o.home;
    fs.mkdirSync(this.home, { recursive: true });
    this.faults = o.faults ?? noFaults();
    this.token = readOrMake(path.join(this.home, 'authtoken.secret'), () => randomToken(24), 0o600);
    this.address =
      o.address ??
      readOrMake(
        path.join(this.home, 'identity.public'),
        () => `${crypto.randomBytes(5).toString('hex')}:0:${crypto.randomBytes(32).toString('hex')}`,
        0o644,
      ).split(':')[0];
    if (o.port !== 0) fs.writeFileSync(path.join(this.home, 'zerotier-one.port'), String(o.port ?? 9993));
    this.routes();
    world.on('change', () => this.emit('change'));
  }

  private routes() {
    const r = this.router;
    r.before.push((ctx) => {
      const auth = ctx.req.headers['x-zt1-auth'];
      if (this.requests.length < 10_000)
        this.requests.push({ method: ctx.method, path: ctx.req.url ?? '', auth: typeof auth === 'string' ? auth : null });
      const given = ctx.header('x-zt1-auth') || ctx.query.get('auth') || (ctx.header('authorization').match(/^bearer\s+(.+)$/i)?.[1] ?? '');
      if (!given || given !== this.token) {
        send(ctx.res, 401, '{}', { 'Content-Type': 'application/json' });
        return true;
      }
    });
    r.get('/status', () => ({
      address: this.address,
      clock: Date.now(),
      online: true,
      tcpFallbackActive: false,
      publicIdentity: `${this.address}:0:${crypto.createHash('sha256').update(this.address).digest('hex')}`,
      planetWorldId: 149604618,
      planetWorldTimestamp: 1644592324813,
      version: `${VERSION.major}.${VERSION.minor}.${VERSION.rev}`,
      versionMajor: VERSION.major,
      versionMinor: VERSION.minor,
      versionRev: VERSION.rev,
      versionBuild: 0,
      config: { settings: { primaryPort: this.o.port || 9993, allowTcpFallbackRelay: true, portMappingEnabled: true } },
    }));
    r.get('/network', () => [...this.joined.values()].map((j) => this.record(j)));
    r.get('/network/:nwid', (ctx) => {
      const j = this.joined.get(ctx.params.nwid.toLowerCase());
      if (!j) {
        send(ctx.res, 404, '{}', { 'Content-Type': 'application/json' });
        return;
      }
      return this.record(j);
    });
    r.post('/network/:nwid', (ctx) => {
      const nwid = ctx.params.nwid.toLowerCase();
      if (!/^[0-9a-f]{16}$/.test(nwid)) {
        send(ctx.res, 400, '{}', { 'Content-Type': 'application/json' });
        return;
      }
      let j = this.joined.get(nwid);
      if (!j) {
        j = this.newJoined(nwid);
        this.joined.set(nwid, j);
        setTimeout(() => this.emit('change'), this.configDelay() + 10);
      }
      return this.record(j);
    });
    r.del('/network/:nwid', (ctx) => {
      const nwid = ctx.params.nwid.toLowerCase();
      if (this.faults.ztFailDelete.includes(nwid)) {
        send(ctx.res, 500, '{}', { 'Content-Type': 'application/json' });
        return;
      }
      if (!this.joined.delete(nwid)) {
        send(ctx.res, 404, '{}', { 'Content-Type': 'application/json' });
        return;
      }
      this.emit('change');
      return { result: true };
    });
    r.get('/moon', () => [...this.moons.keys()].map((id) => ({ id, timestamp: 1, roots: [], waiting: false, seed: '0000000000' })));
    r.get('/peer', () =>
      this.reachable().flatMap((n) => {
        const node = this.nodeOf(n.dn);
        return node && this.pathOf(n.dn) !== 'none' ? [this.peerRecord(node, n.dn)] : [];
      }),
    );
    r.get('/peer/:node', (ctx) => {
      const node = ctx.params.node.toLowerCase();
      const dn = this.nodeOwner(node);
      // A node is seen once its DTU's network is up and reachable.
      if (!dn || this.pathOf(dn) === 'none' || !this.reachable().some((n) => n.dn === dn)) {
        send(ctx.res, 404, '{}', { 'Content-Type': 'application/json' });
        return;
      }
      return this.peerRecord(node, dn);
    });
  }

  /** Sets how a DTU's node is reached; "auto" goes back to the default. */
  setPeerPath(dn: string, path: PeerPath | 'auto') {
    if (path === 'auto') this.peerPaths.delete(dn);
    else this.peerPaths.set(dn, path);
  }

  /** Serial numbers ending in an even digit are reached directly, the others through a root. */
  pathOf(dn: string): PeerPath {
    return this.peerPaths.get(dn) ?? (Number(dn.slice(-1)) % 2 === 0 ? 'direct' : 'relayed');
  }

  // The service's own peer record: a direct peer has an active path of its
  // own; a relayed one only a stale one, its traffic going through a root.
  private peerRecord(node: string, dn: string) {
    const now = Date.now();
    const direct = this.pathOf(dn) === 'direct';
    const octet = 10 + (parseInt(crypto.createHash('md5').update(dn).digest('hex').slice(0, 2), 16) % 200);
    const path = {
      address: `198.51.100.${octet}/9993`,
      active: direct,
      expired: !direct,
      preferred: direct,
      lastSend: direct ? now - 250 : now - 95_000,
      lastReceive: direct ? now - 240 : now - 600_000,
      localSocket: 1,
      trustedPathId: 0,
    };
    return {
      address: node,
      isBonded: false,
      latency: direct ? 14 : 162,
      role: 'LEAF',
      version: `${VERSION.major}.${VERSION.minor}.${VERSION.rev}`,
      versionMajor: VERSION.major,
      versionMinor: VERSION.minor,
      versionRev: VERSION.rev,
      paths: [path],
    };
  }

  private configDelay() {
    return this.o.configDelayMs ?? 400;
  }

  /** Replaces the joined networks: each a partial record with at least its nwid; the given fields are shown as given. */
  setNetworks(records: Record<string, unknown>[]) {
    this.joined.clear();
    for (const fixed of records) {
      const nwid = String(fixed.nwid ?? '').toLowerCase();
      if (!nwid) continue;
      this.joined.set(nwid, { ...this.newJoined(nwid, typeof fixed.name === 'string' ? fixed.name : ''), fixed });
    }
    this.emit('change');
  }

  /** A network as joined now, its configuration not yet arrived. */
  private newJoined(nwid: string, name = ''): Joined {
    return { nwid, joinedAt: Date.now(), name, revision: 0, mac: macOf(nwid, this.address), dev: `zt${nwid.slice(0, 8)}`, denied: false };
  }

  /** The joined networks as GET /network answers them. */
  networks() {
    return [...this.joined.values()].map((j) => this.record(j));
  }

  private record(j: Joined) {
    const rec = this.computed(j);
    return j.fixed ? { ...rec, ...j.fixed, id: j.fixed.id ?? j.nwid, nwid: j.nwid } : rec;
  }

  private computed(j: Joined) {
    const net = this.world.nets.get(j.nwid);
    const waited = Date.now() - j.joinedAt >= this.configDelay();
    // The server's networks are reached through its private root; without
    // that root file installed their configuration never arrives.
    const rootOk = this.moons.has(this.world.root.world);
    let status = 'REQUESTING_CONFIGURATION';
    if (net && waited && rootOk) {
      status = 'OK';
      if (!j.name) j.revision++;
      j.name = net.name;
    } else if (!net && j.fixed) {
      // Set through the control API for a network the world does not know: it waits.
    } else if (!net && j.name) {
      status = 'ACCESS_DENIED';
    } else if (!net && waited && Date.now() - j.joinedAt > 3000) {
      status = 'NOT_FOUND';
    }
    const ok = status === 'OK';
    const routes: { target: string; via: string | null; flags: number; metric: number }[] = [];
    if (ok && net) {
      routes.push({ target: `${hmiIp(net.addr)}/32`, via: null, flags: 0, metric: 0 });
      if (net.routeUp) routes.push({ target: `${plcIp(net.addr)}/32`, via: hmiIp(net.addr), flags: 0, metric: 0 });
    }
    return {
      allowDNS: false,
      allowDefault: false,
      allowGlobal: false,
      allowManaged: true,
      assignedAddresses: ok && net ? [`127.0.30.${net.addr}/24`] : [],
      bridge: false,
      broadcastEnabled: true,
      dhcp: false,
      dns: { domain: '', servers: [] },
      id: j.nwid,
      mac: j.mac,
      mtu: 2800,
      multicastSubscriptions: [],
      name: j.name,
      netconfRevision: j.revision,
      nwid: j.nwid,
      // The device comes with the first configuration.
      portDeviceName: ok ? j.dev : '',
      portError: 0,
      routes,
      status,
      type: 'PRIVATE',
    };
  }

  /** Networks whose DTU side is reachable from this PC right now. */
  reachable(): { nwid: string; dn: string; addr: number }[] {
    if (this.state !== 'running') return [];
    const out = [];
    for (const j of this.joined.values()) {
      const net = this.world.nets.get(j.nwid);
      if (!net || !net.up) continue;
      if (this.record(j).status !== 'OK') continue;
      out.push({ nwid: j.nwid, dn: net.dn, addr: net.addr });
    }
    return out;
  }

  private loadMoons() {
    this.moons.clear();
    const dir = path.join(this.home, 'moons.d');
    let names: string[] = [];
    try {
      names = fs.readdirSync(dir);
    } catch {
      return;
    }
    for (const n of names) {
      const m = /^([0-9a-f]{16})\.moon$/.exec(n);
      if (!m) continue;
      const data = fs.readFileSync(path.join(dir, n));
      // A root file names its own world id right after its type byte.
      if (data.length > 9 && data.subarray(1, 9).toString('hex') === m[1]) this.moons.set(m[1], data.length);
    }
  }

  async start(delayMs = 0): Promise<void> {
    if (this.state === 'running') return;
    this.state = 'starting';
    const go = async () => {
      this.starting = undefined;
      this.loadMoons();
      this.server = http.createServer((req, res) => void this.router.handle(req, res));
      // The same port after a restart, as the client keeps the one it found.
      this.port = await listen(this.server, this.o.host ?? '127.0.0.1', this.port || (this.o.port ?? 9993));
      this.state = 'running';
      this.upAt = Date.now();
      this.emit('change');
    };
    if (delayMs <= 0) return go();
    await new Promise<void>((resolve, reject) => {
      this.starting = setTimeout(() => go().then(resolve, reject), delayMs);
    });
  }

  async stop(): Promise<void> {
    if (this.starting) clearTimeout(this.starting);
    this.starting = undefined;
    const srv = this.server;
    this.server = undefined;
    this.state = 'stopped';
    this.upAt = undefined;
    if (srv) await closeServer(srv);
    this.emit('change');
  }

  /** Restart as the service manager does it: down at once, up after the start delay. */
  restartSoon() {
    void this.stop().then(() => this.start(this.o.startDelayMs ?? 800).catch((e) => console.error('[sim] zt start failed', e)));
  }

  /** A stop by the service manager; the never_stop switch leaves the service running. */
  async managerStop(): Promise<void> {
    this.managerCalls.push('stop');
    if (!this.faults.ztNeverStop) await this.stop();
  }

  /** A start by the service manager: up after the start delay, or never with the never_start switch. */
  managerStart() {
    this.managerCalls.push('start');
    if (this.state !== 'stopped') return;
    if (this.faults.ztNeverStart) {
      this.state = 'starting';
      return;
    }
    const delay = this.faults.ztStartDelayMs >= 0 ? this.faults.ztStartDelayMs : (this.o.startDelayMs ?? 800);
    void this.start(delay).catch((e) => console.error('[sim] zt start failed', e));
  }

  joinedNetworks(): string[] {
    return [...this.joined.keys()];
  }
}

function readOrMake(file: string, make: () => string, mode: number): string {
  try {
    const v = fs.readFileSync(file, 'utf8');
    if (v.length) return v;
  } catch {
    /* made below */
  }
  const v = make();
  fs.writeFileSync(file, v, { mode });
  fs.chmodSync(file, mode);
  return v;
}

function randomToken(n: number): string {
  const abc = 'abcdefghijklmnopqrstuvwxyz0123456789';
  const b = crypto.randomBytes(n);
  return [...b].map((x) => abc[x % abc.length]).join('');
}

function macOf(nwid: string, address: string): string {
  const h = crypto
    .createHash('md5')
    .update(nwid + address)
    .digest();
  h[0] = (h[0] & 0xfe) | 0x02;
  return [...h.subarray(0, 6)].map((x) => x.toString(16).padStart(2, '0')).join(':');
}
