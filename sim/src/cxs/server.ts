// One regional CXS server: REST endpoints, the status channel, the VNC page,
// its FTP service for OTA files and the simulator's /__sim/ control endpoint.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { WebSocketServer, type WebSocket } from 'ws';
import { closeServer, listen, Router, send, sleep } from '../http.ts';
import { applies, type Faults } from '../faults.ts';
import { startFtp } from '../ftp.ts';
import type { Child } from '../proc.ts';
import type { World } from '../world.ts';
import { registerAccount } from './account.ts';
import { registerCtl } from './ctl/index.ts';
import { registerOps } from './ops.ts';
import { OtaRounds } from './ota.ts';
import { seed } from './seed.ts';
import { sessionOf } from './api.ts';
import { idle, Store, type Dtu, type Edition, type Group } from './store.ts';
import { NetManager } from './unet.ts';

export interface RegionConfig {
  name: string;
  edition: Edition;
  port: number;
  ftpPort: number;
  host: string;
  stateDir: string;
  regionIndex: number;
  dtuCount: number;
  primary: boolean;
  /** Certificate and key when the region answers over TLS (as every production server does). */
  tls?: { cert: Buffer; key: Buffer };
}

interface Client {
  ws: WebSocket;
  uid: number;
}

export class Region {
  readonly store: Store;
  readonly nets: NetManager;
  readonly ota: OtaRounds;
  readonly router = new Router();
  readonly otaFtp: { user: string; pass: string; root: string; port: number };
  private server?: http.Server;
  private paused = false;
  /** What the last body sent to the recording endpoint looked like. */
  lastEcho?: Record<string, unknown>;
  private wss = new WebSocketServer({ noServer: true });
  private clients = new Set<Client>();
  private ftp?: Child;
  private pingTimer?: NodeJS.Timeout;
  port = 0;

  constructor(
    readonly cfg: RegionConfig,
    readonly world: World,
    readonly faults: Faults,
  ) {
    this.store = new Store(cfg.edition);
    this.nets = new NetManager(this);
    this.ota = new OtaRounds(this);
    const root = path.join(cfg.stateDir, cfg.name.toLowerCase(), 'ota-ftp');
    // The OTA account is made per run; the client always asks the server for it.
    this.otaFtp = { user: `ota-${cfg.name.toLowerCase()}`, pass: crypto.randomBytes(9).toString('base64url'), root, port: cfg.ftpPort };
    seed(this.store, world, {
      region: cfg.name,
      edition: cfg.edition,
      otaRoot: root,
      regionIndex: cfg.regionIndex,
      dtuCount: cfg.dtuCount,
      primary: cfg.primary,
    });
    this.router.before.push((ctx) => {
      ctx.extra['Access-Control-Allow-Origin'] = '*';
      ctx.extra['Access-Control-Allow-Headers'] = 'k-token, content-type';
      ctx.extra['Access-Control-Allow-Methods'] = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';
      ctx.extra['Access-Control-Expose-Headers'] = 'px, k-token';
      ctx.extra['Cache-Control'] = 'no-store';
    });
    this.router.before.push(async (ctx) => {
      if (!applies(this.faults, ctx.path)) return;
      if (this.faults.slowMs > 0) await sleep(this.faults.slowMs);
      if (this.faults.fail500 !== 0) {
        if (this.faults.fail500 > 0) this.faults.fail500--;
        send(ctx.res, 500, JSON.stringify({ ok: false, result: '500' }), { ...ctx.extra, 'Content-Type': 'application/json' });
        return true;
      }
    });
    registerAccount(this.router, this);
    registerCtl(this.router, this);
    registerOps(this.router, this);
  }

  get name() {
    return this.cfg.name;
  }

  /** The REST API's base address, with the scheme the region answers on. */
  get api() {
    return `${this.cfg.tls ? 'https' : 'http'}://127.0.0.1:${this.port}`;
  }

  // One handler whichever the transport: the status channel and the VNC page
  // of a TLS region are wss:// and https:// too.
  private makeServer(): http.Server {
    const handler = (req: http.IncomingMessage, res: http.ServerResponse) => void this.router.handle(req, res);
    const server = this.cfg.tls ? https.createServer(this.cfg.tls, handler) : http.createServer(handler);
    server.on('upgrade', (req, socket, head) => this.upgrade(req, socket as import('node:net').Socket, head));
    return server;
  }

  async start() {
    fs.mkdirSync(this.otaFtp.root, { recursive: true });
    this.server = this.makeServer();
    this.port = await listen(this.server, this.cfg.host, this.cfg.port);
    await this.startOtaFtp();
    this.pingTimer = setInterval(() => {
      for (const c of this.clients) c.ws.ping();
    }, 20_000);
  }

  // Stops answering on the REST port for ms milliseconds (connections are
  // refused meanwhile), then listens again.
  async pause(ms: number) {
    if (!this.server || this.paused) return;
    this.paused = true;
    const server = this.server;
    for (const c of this.clients) c.ws.terminate();
    await closeServer(server);
    await sleep(ms);
    this.server = this.makeServer();
    await listen(this.server, this.cfg.host, this.cfg.port);
    this.paused = false;
  }

  async stop() {
    clearInterval(this.pingTimer);
    this.ota.stop();
    for (const d of this.store.dtus.values()) for (const a of [d.unet, d.route]) if (a.timer) clearTimeout(a.timer);
    for (const c of this.clients) c.ws.terminate();
    this.clients.clear();
    if (this.server) await closeServer(this.server);
    await this.stopOtaFtp();
  }

  // --- OTA FTP service ---------------------------------------------------------

  /** Whether the OTA FTP service runs, and its transfer speed (bytes/s, 0 = unlimited). */
  get otaFtpState() {
    return { on: !!this.ftp, rate: this.otaFtpRate };
  }
  private otaFtpRate = 0;

  /** Starts the OTA FTP service (again), at `rate` bytes per second when given. */
  async startOtaFtp(rate = this.otaFtpRate) {
    await this.stopOtaFtp();
    this.otaFtpRate = Math.max(0, rate);
    this.ftp = await startFtp({
      host: this.cfg.host,
      port: this.cfg.ftpPort,
      root: this.otaFtp.root,
      user: this.otaFtp.user,
      pass: this.otaFtp.pass,
      banner: `CXS ${this.name} OTA store ready.`,
      label: `ota-ftp ${this.name}`,
      rate: this.otaFtpRate,
    });
    this.otaFtp.port = this.cfg.ftpPort;
  }

  /** Stops the OTA FTP service: transfers in flight break off, new ones are refused. */
  async stopOtaFtp() {
    const ftp = this.ftp;
    this.ftp = undefined;
    await ftp?.stop();
  }

  // --- status channel ------------------------------------------------------------

  private upgrade(req: http.IncomingMessage, socket: import('node:net').Socket, head: Buffer) {
    const url = new URL(req.url ?? '/', 'http://sim.local');
    const reject = (status: number, text: string) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (url.pathname !== '/cxs/ws/dtu') return reject(404, 'Not Found');
    const fakeCtx = { extra: {} as Record<string, string>, header: () => '' } as unknown as Parameters<typeof sessionOf>[1];
    const caller = sessionOf(this.store, fakeCtx, url.searchParams.get('k') ?? '');
    if (!caller) return reject(401, 'Unauthorized');
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const c: Client = { ws, uid: caller.user.uid };
      this.clients.add(c);
      ws.on('close', () => this.clients.delete(c));
      ws.on('error', () => this.clients.delete(c));
    });
  }

  /** Tells every signed-in viewer of the DTU that its state changed; a code makes it a failure. */
  pushState(d: Dtu, failCode?: string) {
    const msg = JSON.stringify({
      msg: { dn: d.dn, ok: !failCode, code: failCode ?? '', unet_sts: d.unet.sts, unet_route_sts: d.route.sts, at: Date.now() },
    });
    for (const c of this.clients) {
      if (this.store.permsOn(c.uid, d) !== null && c.ws.readyState === c.ws.OPEN) c.ws.send(msg);
    }
  }

  pushRaw(text: string, uid?: number): number {
    let n = 0;
    for (const c of this.clients) {
      if ((uid === undefined || c.uid === uid) && c.ws.readyState === c.ws.OPEN) {
        c.ws.send(text);
        n++;
      }
    }
    return n;
  }

  /** Ends every status socket: 1006 drops the connection without a close frame. */
  closeChannels(code: number): number {
    const n = this.clients.size;
    for (const c of this.clients) {
      if (code === 1006) c.ws.terminate();
      else c.ws.close(code, 'closed by the simulator');
    }
    return n;
  }

  // --- state changes shared by several endpoints ------------------------------------

  claimDtu(
    uid: number,
    b: { name: string; dn: string; model: string; remarks: string; gid: number; lbls: string[]; hasGid: boolean },
    fromSheet = false,
  ): { err: string; notice: string } {
    const s = this.store;
    const existing = s.dtus.get(b.dn);
    if (existing) {
      if (existing.oid !== uid) return { err: 'NG_DTU_USED', notice: '' };
      if (!fromSheet) return { err: 'used unique key', notice: '' };
      existing.name = b.name;
      existing.model = b.model;
      existing.remarks = b.remarks;
      if (b.gid) existing.gid = b.gid;
      return { err: '', notice: existing.nodeId ? '' : 'NG_VPN_FAIL' };
    }
    const fac = s.factory.get(b.dn);
    const addr = fac ? this.world.takeAddr() : 0;
    const d: Dtu = {
      xid: s.nextId('xid'),
      dn: b.dn,
      name: b.name,
      model: b.model,
      oid: uid,
      iotSts: fac && addr ? 1 : 2,
      dnetSts: fac && addr ? 'work' : 'init',
      gid: b.gid,
      remarks: b.remarks,
      createdAt: new Date(),
      nodeId: fac && addr ? fac.nodeId : '',
      ztCode: '',
      addr,
      plcEnable: 1,
      vncEnable: 1,
      vncRoPass: crypto.randomBytes(3).toString('hex'),
      vncRwPass: crypto.randomBytes(3).toString('hex'),
      dskEnable: 1,
      dskPwd: crypto.randomBytes(3).toString('hex'),
      ftpEnable: 1,
      watchEnable: 1,
      unet: idle(),
      route: idle(),
      notes: new Map(b.lbls.length ? [[uid, { lbls: b.lbls }]] : []),
      ota: {},
    };
    if (fac && addr) s.factory.delete(b.dn);
    s.dtus.set(d.dn, d);
    return { err: '', notice: d.nodeId ? '' : 'NG_VPN_FAIL' };
  }

  deleteDtu(d: Dtu) {
    this.nets.drop(d);
    this.store.dtus.delete(d.dn);
    if (d.nodeId && d.addr) {
      // A provisioned DTU goes back to the factory registry and can be claimed again.
      this.store.factory.set(d.dn, { model: d.model, nodeId: d.nodeId });
      this.world.releaseAddr(d.addr);
    }
  }

  groupByName(uid: number, name: string, ida: string): Group {
    const s = this.store;
    const trimmed = [...name].slice(0, 20).join('');
    const found = [...s.groups.values()].find((g) => g.owner === uid && g.name === trimmed);
    if (found) return found;
    const gid = s.nextId('gid');
    const g: Group = { gid, owner: uid, name: trimmed, remarks: '', members: new Map(), createdAt: new Date() };
    s.groups.set(gid, g);
    s.log(uid, ida, 'ctl_grp', 'add', `${trimmed}:${gid}`);
    return g;
  }

  removeAccount(uid: number) {
    const s = this.store;
    this.nets.releaseAllOf(uid);
    for (const d of [...s.dtus.values()]) if (d.oid === uid) this.deleteDtu(d);
    for (const [gid, g] of s.groups) {
      if (g.owner === uid) s.groups.delete(gid);
      else g.members.delete(uid);
    }
    s.links = s.links.filter((l) => l.owner !== uid && l.uid !== uid);
    for (const [id, f] of s.otas) if (f.owner === uid) s.otas.delete(id);
    for (const [k, v] of s.sessions) if (v.uid === uid) s.sessions.delete(k);
    s.users.delete(uid);
  }

  dtuFtpRoot(dn: string): string {
    return path.join(this.cfg.stateDir, 'dtu-ftp', dn);
  }
}
