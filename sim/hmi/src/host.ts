// The simulated HMI host: the same requests served on a plain TCP port
// (native mode) and a web socket port (web mode), with switches that make
// it misbehave on purpose.
import net from 'node:net';
import { BSON } from 'bson';
import { WebSocketServer, WebSocket } from 'ws';
import { encodeFrame, FrameReader, Kind, wireText, type Frame } from './frames.ts';
import type { Project } from './project.ts';

export interface HostOptions {
  host: string;
  nativePort: number; // 0: no native listener
  webPort: number; // 0: no web listener
  freqUnitMs: number; // what one unit of "freq" lasts
  quiet: boolean;
}

// What can be dropped: replies of one kind, or the web socket's pongs.
export const DROP_KINDS = ['heartbeat', 'fetch', 'read', 'write', 'pong'] as const;

interface Conn {
  id: number;
  mode: 'native' | 'web';
  send(buf: Buffer): void;
  kill(): void;
  timer?: NodeJS.Timeout;
}

const KIND_NAME: Record<number, string> = { 0: 'heartbeat', 1: 'fetch', 2: 'read', 3: 'write' };

export class Host {
  readonly drop = new Set<string>();
  delayMs = 0;
  private conns = new Set<Conn>();
  private nextConn = 1;
  private tcp?: net.Server;
  private wss?: WebSocketServer;
  private counts: Record<string, number> = { heartbeat: 0, fetch: 0, read: 0, write: 0, other: 0 };

  constructor(
    private readonly opt: HostOptions,
    private readonly project: Project,
  ) {}

  get listening(): boolean {
    return this.tcp !== undefined || this.wss !== undefined;
  }

  async start(): Promise<void> {
    if (this.listening) return;
    if (this.opt.nativePort) {
      const tcp = net.createServer((sock) => this.acceptNative(sock));
      await new Promise<void>((ok, fail) => {
        tcp.once('error', fail);
        tcp.listen(this.opt.nativePort, this.opt.host, () => ok());
      });
      this.tcp = tcp;
    }
    if (this.opt.webPort) {
      const wss = new WebSocketServer({ host: this.opt.host, port: this.opt.webPort, perMessageDeflate: false, autoPong: false });
      await new Promise<void>((ok, fail) => {
        wss.once('error', fail);
        wss.once('listening', () => ok());
      });
      wss.on('connection', (ws) => this.acceptWeb(ws));
      this.wss = wss;
    }
  }

  // Stops listening and cuts every connection without a goodbye, as a host
  // that was switched off would.
  async stop(): Promise<void> {
    for (const c of this.conns) c.kill();
    this.conns.clear();
    const tcp = this.tcp;
    const wss = this.wss;
    this.tcp = undefined;
    this.wss = undefined;
    await Promise.all([
      tcp ? new Promise<void>((ok) => tcp.close(() => ok())) : undefined,
      wss ? new Promise<void>((ok) => wss.close(() => ok())) : undefined,
    ]);
  }

  // Closes the web connections with a close frame; listening goes on.
  closeWeb(code: number, reason: string): number {
    let n = 0;
    for (const c of this.conns) {
      if (c.mode !== 'web') continue;
      (c as Conn & { ws: WebSocket }).ws.close(code, reason);
      n++;
    }
    return n;
  }

  state(): Record<string, unknown> {
    return {
      listening: this.listening,
      connections: [...this.conns].map((c) => ({ id: c.id, mode: c.mode, registered: c.timer !== undefined })),
      drop: [...this.drop],
      delay: this.delayMs,
      requests: { ...this.counts },
    };
  }

  private acceptNative(sock: net.Socket): void {
    sock.setNoDelay(true);
    const conn: Conn = {
      id: this.nextConn++,
      mode: 'native',
      send: (buf) => {
        if (!sock.destroyed) sock.write(buf);
      },
      kill: () => sock.destroy(),
    };
    this.open(conn);
    const reader = new FrameReader();
    sock.on('data', (chunk: Buffer) => {
      for (const f of reader.push(chunk)) this.handle(conn, f);
    });
    sock.on('error', () => {});
    sock.on('close', () => this.closed(conn));
  }

  private acceptWeb(ws: WebSocket): void {
    const conn: Conn & { ws: WebSocket } = {
      id: this.nextConn++,
      mode: 'web',
      ws,
      send: (buf) => {
        if (ws.readyState === WebSocket.OPEN) ws.send(buf, { binary: true });
      },
      kill: () => ws.terminate(),
    };
    this.open(conn);
    const reader = new FrameReader();
    ws.on('message', (data: Buffer, isBinary: boolean) => {
      if (!isBinary) return;
      for (const f of reader.push(Buffer.from(data))) this.handle(conn, f);
    });
    ws.on('ping', (data: Buffer) => {
      if (!this.drop.has('pong')) ws.pong(data);
    });
    ws.on('error', () => {});
    ws.on('close', () => this.closed(conn));
  }

  private open(conn: Conn): void {
    this.conns.add(conn);
    this.log(`conn ${conn.id} ${conn.mode} open`);
  }

  private closed(conn: Conn): void {
    if (conn.timer) clearInterval(conn.timer);
    conn.timer = undefined;
    this.conns.delete(conn);
    this.log(`conn ${conn.id} ${conn.mode} closed`);
  }

  private reply(conn: Conn, kind: Kind, doc?: Record<string, unknown>): void {
    if (this.drop.has(KIND_NAME[kind])) return;
    const frame = encodeFrame(kind, doc);
    if (this.delayMs > 0) setTimeout(() => conn.send(frame), this.delayMs);
    else conn.send(frame);
  }

  private handle(conn: Conn, f: Frame): void {
    const name = KIND_NAME[f.kind] ?? 'other';
    this.counts[name]++;
    let doc: Record<string, unknown> = {};
    let text = '';
    if (f.payload.length) {
      try {
        text = wireText(f.payload);
        doc = BSON.deserialize(f.payload, { promoteValues: true, promoteLongs: true });
      } catch (e) {
        this.log(`req ${conn.id} ${name} bad payload: ${(e as Error).message}`);
        return;
      }
    }
    if (f.kind !== Kind.Heartbeat) this.log(`req ${conn.id} ${name} ${text}`.trimEnd());
    switch (f.kind) {
      case Kind.Heartbeat:
        this.reply(conn, Kind.Heartbeat);
        break;
      case Kind.Fetch:
        this.reply(conn, Kind.Fetch, this.project.list());
        break;
      case Kind.Read:
        this.register(conn, doc);
        break;
      case Kind.Write:
        this.reply(conn, Kind.Write, this.project.write(doc));
        break;
      default:
        break;
    }
  }

  // A registration replaces the previous one; values go out at once and
  // then every freq units. No ids (or none at all) ends the watch.
  private register(conn: Conn, doc: Record<string, unknown>): void {
    if (conn.timer) clearInterval(conn.timer);
    conn.timer = undefined;
    const ids = Array.isArray(doc.vars) ? doc.vars.filter((x): x is number => typeof x === 'number') : [];
    const freq = typeof doc.freq === 'number' && doc.freq > 0 ? doc.freq : 1;
    if (!ids.length) return;
    const push = () => {
      this.project.advance();
      this.reply(conn, Kind.Read, this.project.values(ids));
    };
    push();
    conn.timer = setInterval(push, Math.max(1, freq * this.opt.freqUnitMs));
  }

  private log(line: string): void {
    if (!this.opt.quiet) console.log(line);
  }
}
