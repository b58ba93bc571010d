// How the page reaches the back end. Three ways, found once at start:
//  - "window":  inside the application window, through the shell's relay
//               (events on the document, below);
//  - "http":    in a browser against the loopback HTTP shell, with the bridge
//               token from the page address (?token=...), calls over HTTP and
//               events over a WebSocket;
//  - "browser": in a browser without back end (UI development); calls fail
//               with BridgeError and appBridge answers with fixed values.

export type TransportKind = 'window' | 'http' | 'browser';

export class BridgeError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = 'BridgeError';
  }
}

export type EventSink = (name: string, data: unknown[]) => void;

export interface Transport {
  readonly kind: TransportKind;
  // A bound method of App; resolves with its answer (an Ack, a text or null).
  call(method: string, args: unknown[]): Promise<unknown>;
  // A runtime operation of the shell (window, clipboard, log, open address).
  runtime(op: string, args: unknown[]): Promise<unknown>;
  // An event from the page to the back end.
  emit(name: string, data: unknown[]): void;
  // Where events from the back end go.
  listen(sink: EventSink): void;
}

const TOKEN_KEY = 'corvex-bridge-token';

// Inside the window the page never sees the shell's message handler: it
// lives in a private script world, where only the shell's relay runs, in the
// UI's own top document alone. The page and the relay speak through events
// on the document whose details are JSON texts.
export const RELAY_CALL = 'corvex:bridge';
export const RELAY_REPLY = 'corvex:bridge:reply';

// Whether the window's relay is there: it takes (cancels) every call event,
// this empty one included.
export function relayPresent(): boolean {
  return !document.dispatchEvent(new CustomEvent(RELAY_CALL, { detail: JSON.stringify({ id: 0 }), cancelable: true }));
}

interface Waiting {
  resolve: (value: unknown) => void;
  reject: (err: BridgeError) => void;
}

function bridgeError(text: string): BridgeError {
  const status = Number.parseInt(text, 10);
  return new BridgeError(Number.isNaN(status) ? 500 : status, text);
}

export class WindowTransport implements Transport {
  readonly kind = 'window' as const;
  private next = 1;
  private readonly waiting = new Map<number, Waiting>();

  constructor() {
    document.addEventListener(RELAY_REPLY, (e) => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (typeof detail !== 'string') return;
      let m: { id?: unknown; ok?: unknown; value?: unknown; error?: unknown };
      try {
        m = JSON.parse(detail) as typeof m;
      } catch {
        return;
      }
      const w = typeof m.id === 'number' ? this.waiting.get(m.id) : undefined;
      if (!w) return;
      this.waiting.delete(m.id as number);
      if (m.ok !== true) {
        w.reject(bridgeError(String(m.error ?? '')));
        return;
      }
      try {
        w.resolve(typeof m.value === 'string' ? JSON.parse(m.value) : m.value);
      } catch {
        w.reject(new BridgeError(500, 'malformed answer'));
      }
    });
  }

  private post(message: object): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const id = this.next++;
      this.waiting.set(id, { resolve, reject });
      const taken = !document.dispatchEvent(
        new CustomEvent(RELAY_CALL, { detail: JSON.stringify({ id, message: JSON.stringify(message) }), cancelable: true }),
      );
      if (!taken) {
        this.waiting.delete(id);
        reject(new BridgeError(503, 'the window bridge is gone'));
      }
    });
  }
  call(method: string, args: unknown[]) {
    return this.post({ kind: 'call', method, args });
  }
  runtime(op: string, args: unknown[]) {
    return this.post({ kind: 'runtime', op, args });
  }
  emit(name: string, data: unknown[]) {
    void this.post({ kind: 'emit', name, data }).catch(() => undefined);
  }
  listen(sink: EventSink) {
    window.__corvexEvent = (m) => sink(m.name, Array.isArray(m.data) ? m.data : []);
  }
}

export class HttpTransport implements Transport {
  readonly kind = 'http' as const;
  private ws: WebSocket | null = null;
  private outbox: string[] = [];
  private sink: EventSink = () => undefined;
  private retry = 500;
  // The number of the last event this page got; a reconnect names it, and
  // the shell sends again what came meanwhile (an end event, say).
  private lastSeq = '';

  constructor(private readonly token: string) {}

  private async post(path: string, args: unknown[]): Promise<unknown> {
    const res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': this.token },
      body: JSON.stringify(args),
    });
    const body = await res.json().catch(() => null);
    if (!res.ok) throw new BridgeError(res.status, (body && body.error) || res.statusText);
    return body;
  }
  call(method: string, args: unknown[]) {
    return this.post(`/__bridge/call/${encodeURIComponent(method)}`, args);
  }
  runtime(op: string, args: unknown[]) {
    return this.post(`/__bridge/runtime/${encodeURIComponent(op)}`, args);
  }
  emit(name: string, data: unknown[]) {
    const text = JSON.stringify({ name, data });
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(text);
    else this.outbox.push(text);
  }
  listen(sink: EventSink) {
    this.sink = sink;
    // Events also enter by script, as in the window (a walk delivers a
    // file drop that way).
    window.__corvexEvent = (m) => sink(m.name, Array.isArray(m.data) ? m.data : []);
    this.connect();
  }
  private connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const since = this.lastSeq ? `&since=${encodeURIComponent(this.lastSeq)}` : '';
    const ws = new WebSocket(`${scheme}//${location.host}/__bridge/events?token=${encodeURIComponent(this.token)}${since}`);
    this.ws = ws;
    ws.onopen = () => {
      this.retry = 500;
      for (const m of this.outbox.splice(0)) ws.send(m);
    };
    ws.onmessage = (e) => {
      try {
        const m = JSON.parse(String(e.data)) as { name?: unknown; data?: unknown; seq?: unknown };
        if (typeof m.seq === 'string') this.lastSeq = m.seq;
        if (typeof m.name === 'string') this.sink(m.name, Array.isArray(m.data) ? m.data : []);
      } catch {
        // not an event
      }
    };
    // The back end may restart while the page stays open: reconnect.
    ws.onclose = () => {
      this.ws = null;
      setTimeout(() => this.connect(), this.retry);
      this.retry = Math.min(this.retry * 2, 10000);
    };
  }
}

class BrowserTransport implements Transport {
  readonly kind = 'browser' as const;
  call(method: string): Promise<unknown> {
    return Promise.reject(new BridgeError(503, `no back end for ${method}`));
  }
  runtime(op: string): Promise<unknown> {
    return Promise.reject(new BridgeError(503, `no back end for ${op}`));
  }
  emit() {}
  listen() {}
}

// The bridge token of the HTTP shell: taken from ?token= once, kept for the
// tab's life, and removed from the address bar so that it is not shared.
export function takeToken(): string | null {
  const url = new URL(window.location.href);
  const fromUrl = url.searchParams.get('token');
  if (fromUrl) {
    try {
      sessionStorage.setItem(TOKEN_KEY, fromUrl);
    } catch {
      // storage unavailable: the token lives in this page only
    }
    url.searchParams.delete('token');
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    return fromUrl;
  }
  try {
    return sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

export function detectTransport(): Transport {
  if (relayPresent()) return new WindowTransport();
  const token = takeToken();
  if (token) return new HttpTransport(token);
  return new BrowserTransport();
}
