// Starts a private simulator on shifted ports for one test file. Offsets
// keep every port below the system's ephemeral range (32768 and up), where a
// test run's own outgoing connections could already hold it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebSocket } from 'ws';
import { Sim } from '../src/sim.ts';
import type { Edition } from '../src/cxs/store.ts';

// A reply body as the tests read it: whatever JSON came, reached into by key
// or index without a declared shape; the assertions are the check. This is
// the one untyped value of the tests.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Json = any;

export interface Reply {
  status: number;
  headers: Headers;
  text: string;
  json: Json;
}

export interface TestSim {
  sim: Sim;
  base: string;
  zt: string;
  ztToken: string;
  tmp: string;
  call(method: string, p: string, body?: unknown, token?: string, headers?: Record<string, string>): Promise<Reply>;
  signIn(ident: string, pass: string, vid?: string): Promise<string>;
  ztCall(method: string, p: string): Promise<Reply>;
  stop(): Promise<void>;
}

export async function startSim(offset: number, editions: Edition[] = ['global']): Promise<TestSim> {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sim-test-'));
  const sim = new Sim({
    editions,
    ztHome: path.join(tmp, 'zt'),
    stateDir: path.join(tmp, 'state'),
    portOffset: offset,
    dtuFtpPort: 2100 + Math.floor(offset / 1000),
    dtuCount: 40,
    bins: { global: path.join(tmp, 'none'), cn: path.join(tmp, 'none') },
    hmi: () => null,
    ztStartDelayMs: 100,
    ztConfigDelayMs: 100,
  });
  await sim.start();
  const base = `http://127.0.0.1:${sim.regions[0].port}`;
  const zt = `http://127.0.0.1:${9993 + offset}`;
  const call = async (method: string, p: string, body?: unknown, token?: string, headers: Record<string, string> = {}): Promise<Reply> => {
    const h: Record<string, string> = { ...headers };
    if (token) h['k-token'] = token;
    let payload: BodyInit | undefined;
    if (body instanceof Uint8Array) payload = body as unknown as BodyInit;
    else if (body !== undefined) {
      payload = JSON.stringify(body);
      h['content-type'] ??= 'application/json';
    }
    const res = await fetch(p.startsWith('http') ? p : base + p, { method, headers: h, body: payload });
    const text = await res.text();
    let json: Json;
    try {
      json = text ? JSON.parse(text) : undefined;
    } catch {
      json = undefined;
    }
    return { status: res.status, headers: res.headers, text, json };
  };
  return {
    sim,
    base,
    zt,
    ztToken: sim.zt.token,
    tmp,
    call,
    async signIn(ident, pass, vid = sim.zt.address) {
      const r = await call('POST', '/cxs/sign-in', { ida: 'dwa', idp: 'phone', vid, ident, token: pass, storePwd: false });
      if (!r.json?.ok) throw new Error(`sign-in failed: ${r.status} ${r.text}`);
      return r.headers.get('k-token')!;
    },
    ztCall: (method, p) => call(method, zt + p, undefined, undefined, { 'X-ZT1-Auth': sim.zt.token }),
    async stop() {
      await sim.stop();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

/** Collects the status channel's messages. */
export function listen(
  t: TestSim,
  token: string,
): Promise<{ ws: WebSocket; msgs: Json[]; next(pred: (m: Json) => boolean, ms?: number): Promise<Json>; closed: Promise<number> }> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${t.base.replace('http', 'ws')}/cxs/ws/dtu?k=${token}`);
    const msgs: Json[] = [];
    const waiters: { pred: (m: Json) => boolean; done: (m: Json) => void }[] = [];
    const closed = new Promise<number>((r) => ws.on('close', (code) => r(code)));
    ws.on('message', (data) => {
      const m = JSON.parse(String(data));
      msgs.push(m);
      for (const w of [...waiters])
        if (w.pred(m)) {
          waiters.splice(waiters.indexOf(w), 1);
          w.done(m);
        }
    });
    ws.on('error', reject);
    ws.on('open', () =>
      resolve({
        ws,
        msgs,
        closed,
        next(pred, ms = 5000) {
          const seen = msgs.find(pred);
          if (seen) {
            msgs.splice(msgs.indexOf(seen), 1);
            return Promise.resolve(seen);
          }
          return new Promise((res, rej) => {
            const timer = setTimeout(() => rej(new Error('no matching status message')), ms);
            waiters.push({
              pred,
              done: (m) => {
                clearTimeout(timer);
                msgs.splice(msgs.indexOf(m), 1);
                res(m);
              },
            });
          });
        },
      }),
    );
  });
}

export async function waitFor<T>(fn: () => Promise<T | undefined | false> | T | undefined | false, ms = 5000, step = 50): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, step));
  }
}
