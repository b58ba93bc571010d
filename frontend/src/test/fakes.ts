// Test doubles of the outside: a back end answering bound methods, and the
// server behind fetch.
import { vi } from 'vitest';

import { useTransport as replaceTransport, type Transport } from '../runtime';

export class FakeBackEnd implements Transport {
  readonly kind = 'http' as const;
  calls: Array<{ method: string; args: unknown[] }> = [];
  constructor(private answers: Record<string, (...args: unknown[]) => unknown> = {}) {}
  call(method: string, args: unknown[]) {
    this.calls.push({ method, args });
    const a = this.answers[method];
    if (!a) return Promise.reject(new Error(`unknown method ${method}`));
    return Promise.resolve(a(...args));
  }
  runtime() {
    return Promise.resolve(null);
  }
  emit() {}
  listen() {}
  callsOf(method: string) {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }
}

export function installBackEnd(answers: Record<string, (...args: unknown[]) => unknown> = {}): FakeBackEnd {
  const b = new FakeBackEnd({ PutSid: () => ({ data: null, err: '' }), ...answers });
  replaceTransport(b);
  return b;
}

export interface SeenRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: unknown;
}

export interface FakeReply {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

// Answers fetch from a function of the request; records every request. An
// answer may be a promise, for a reply the test lets come later.
export function installServer(answer: (r: SeenRequest) => FakeReply | 'no-reply' | Promise<FakeReply | 'no-reply'>) {
  const seen: SeenRequest[] = [];
  const fn = vi.fn(async (url: string, init: RequestInit = {}) => {
    const r: SeenRequest = {
      method: init.method ?? 'GET',
      url,
      headers: (init.headers ?? {}) as Record<string, string>,
      body: init.body ? JSON.parse(String(init.body)) : undefined,
    };
    seen.push(r);
    const a = await answer(r);
    if (a === 'no-reply') throw new TypeError('Failed to fetch');
    const text = a.body === undefined ? '' : typeof a.body === 'string' ? a.body : JSON.stringify(a.body);
    return new Response(text === '' ? null : text, { status: a.status ?? 200, headers: a.headers ?? {} });
  });
  vi.stubGlobal('fetch', fn);
  return seen;
}

// A WebSocket whose server side the test plays: `send` delivers a message to
// the page, `drop` ends the connection from the far end.
export class FakeSocket {
  static all: FakeSocket[] = [];
  onerror: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: { code: number }) => void) | null = null;
  closedByClient = false;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  close() {
    this.closedByClient = true;
  }
  send(data: unknown) {
    this.onmessage?.({ data });
  }
  drop(code: number) {
    this.onclose?.({ code });
  }
}

// Puts FakeSocket in place of WebSocket; undone by vi.unstubAllGlobals().
export function installSockets() {
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
}

// A promise the test settles by hand.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
