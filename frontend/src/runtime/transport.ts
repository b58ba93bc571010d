// How the page reaches the back end. Three ways, found once at start:
//  - "window":  inside the application window, through the shell's script
//               message handler (window.webkit.messageHandlers.corvex);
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

class WindowTransport implements Transport {
  readonly kind = 'window' as const;
  private post(message: object): Promise<unknown> {
    const handler = window.webkit!.messageHandlers!.corvex!;
    return handler.postMessage(JSON.stringify(message)).then(
      (answer) => (typeof answer === 'string' ? JSON.parse(answer) : answer),
      (err: unknown) => {
        const text = err instanceof Error ? err.message : String(err);
        const status = Number.parseInt(text, 10);
        throw new BridgeError(Number.isNaN(status) ? 500 : status, text);
      },
    );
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

class HttpTransport implements Transport {
  readonly kind = 'http' as const;
  private ws: WebSocket | null = null;
  private outbox: string[] = [];
  private sink: EventSink = () => undefined;
  private retry = 500;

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
    const ws = new WebSocket(`${scheme}//${location.host}/__bridge/events?token=${encodeURIComponent(this.token)}`);
    this.ws = ws;
    ws.onopen = () => {
      this.retry = 500;
      for (const m of this.outbox.splice(0)) ws.send(m);
    };
    ws.onmessage = (e) => {
      try {
        const m = JSON.parse(String(e.data)) as { name?: unknown; data?: unknown };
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
  if (window.webkit?.messageHandlers?.corvex) return new WindowTransport();
  const token = takeToken();
  if (token) return new HttpTransport(token);
  return new BrowserTransport();
}
