// A small router over node:http: the simulated servers only need exact and
// ":param" path matching, whole-body reads and a few reply shapes.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string = String(status),
  ) {
    super(code);
  }
}

export interface Ctx {
  req: http.IncomingMessage;
  res: http.ServerResponse;
  method: string;
  path: string;
  query: URLSearchParams;
  params: Record<string, string>;
  body: Buffer;
  /** The JSON body, or {} when there is none; a body that is not JSON is a 400. */
  json(): Record<string, unknown>;
  header(name: string): string;
  /** Headers set on the reply by earlier steps (for example a renewed token). */
  extra: Record<string, string>;
}

export type Handler = (ctx: Ctx) => Promise<unknown> | unknown;

interface Route {
  method: string;
  re: RegExp;
  keys: string[];
  handler: Handler;
}

const BODY_LIMIT = 32 * 1024 * 1024;
// SIM_TRACE=1: every request and its answer are printed (see handle).
const TRACE = !!process.env.SIM_TRACE;

export class Router {
  private routes: Route[] = [];
  /** Runs before every route; may answer by throwing HttpError or by returning true (handled). */
  before: ((ctx: Ctx) => Promise<boolean | void> | boolean | void)[] = [];

  on(method: string, pattern: string, handler: Handler): this {
    const keys: string[] = [];
    const src = pattern
      .split('/')
      .map((seg) => {
        if (seg.startsWith(':')) {
          keys.push(seg.slice(1));
          return '([^/]+)';
        }
        if (seg === '*') {
          keys.push('rest');
          return '(.*)';
        }
        return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      })
      .join('/');
    this.routes.push({ method, re: new RegExp(`^${src}$`), keys, handler });
    return this;
  }
  get(p: string, h: Handler) {
    return this.on('GET', p, h);
  }
  post(p: string, h: Handler) {
    return this.on('POST', p, h);
  }
  put(p: string, h: Handler) {
    return this.on('PUT', p, h);
  }
  patch(p: string, h: Handler) {
    return this.on('PATCH', p, h);
  }
  del(p: string, h: Handler) {
    return this.on('DELETE', p, h);
  }

  async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const url = new URL(req.url ?? '/', 'http://sim.local');
    const ctx: Ctx = {
      req,
      res,
      method: (req.method ?? 'GET').toUpperCase(),
      path: safeDecodePath(url.pathname),
      query: url.searchParams,
      params: {},
      body: Buffer.alloc(0),
      json() {
        if (this.body.length === 0) return {};
        try {
          return JSON.parse(this.body.toString('utf8'));
        } catch {
          throw new HttpError(400);
        }
      },
      header(name) {
        const v = req.headers[name.toLowerCase()];
        return Array.isArray(v) ? (v[0] ?? '') : (v ?? '');
      },
      extra: {},
    };
    if (TRACE) {
      // One line when a request comes and one when its answer is sent, so a
      // run's output shows which requests reached the server and how they ended.
      const t0 = Date.now();
      process.stdout.write(`[rest] ${ctx.method} ${ctx.path}\n`);
      res.on('finish', () => process.stdout.write(`[rest] ${ctx.method} ${ctx.path} -> ${res.statusCode} ${Date.now() - t0} ms\n`));
      res.on('close', () => {
        if (!res.writableFinished) process.stdout.write(`[rest] ${ctx.method} ${ctx.path} -> closed before the answer\n`);
      });
    }
    try {
      ctx.body = await readBody(req);
      for (const step of this.before) {
        if (await step(ctx)) return;
      }
      if (ctx.method === 'OPTIONS') {
        send(res, 204, '', {});
        return;
      }
      let pathMatched = false;
      for (const r of this.routes) {
        const m = r.re.exec(ctx.path);
        if (!m) continue;
        pathMatched = true;
        if (r.method !== ctx.method) continue;
        r.keys.forEach((k, i) => (ctx.params[k] = m[i + 1]));
        const out = await r.handler(ctx);
        if (!res.headersSent && out !== undefined) sendJson(ctx, out);
        else if (!res.headersSent) send(res, 204, '', ctx.extra);
        return;
      }
      throw new HttpError(pathMatched ? 405 : 404);
    } catch (e) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (e instanceof HttpError) {
        sendJson(ctx, { ok: false, result: e.code }, e.status);
      } else {
        console.error('[sim] handler failed', ctx.method, ctx.path, e);
        sendJson(ctx, { ok: false, result: '500' }, 500);
      }
    }
  }
}

function safeDecodePath(p: string): string {
  try {
    return decodeURIComponent(p);
  } catch {
    return p;
  }
}

function readBody(req: http.IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (c: Buffer) => {
      size += c.length;
      if (size > BODY_LIMIT) {
        reject(new HttpError(413));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function send(res: http.ServerResponse, status: number, body: string | Buffer, headers: Record<string, string>) {
  res.writeHead(status, { ...headers, 'Content-Length': String(Buffer.byteLength(body)) });
  res.end(body);
}

export function sendJson(ctx: Ctx, value: unknown, status = 200) {
  send(ctx.res, status, JSON.stringify(value), { ...ctx.extra, 'Content-Type': 'application/json; charset=utf-8' });
}

export async function listen(server: http.Server | import('node:net').Server, host: string, port: number): Promise<number> {
  await new Promise<void>((resolve, reject) => {
    const onError = (e: Error) => reject(e);
    server.once('error', onError);
    server.listen(port, host, () => {
      server.off('error', onError);
      resolve();
    });
  });
  return (server.address() as AddressInfo).port;
}

export function closeServer(server: http.Server): Promise<void> {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections?.();
  });
}

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
