import { afterEach, describe, expect, it, vi } from 'vitest';

import { emit, on, useTransport } from './core';
import { formatLine } from './log';
import { Notify } from './shell';
import {
  BridgeError,
  HttpTransport,
  RELAY_CALL,
  RELAY_REPLY,
  relayPresent,
  takeToken,
  WindowTransport,
  type EventSink,
  type Transport,
} from './transport';

// Records what the page sends and lets a test play the back end's events.
class RecordingTransport implements Transport {
  readonly kind = 'http' as const;
  sent: Array<{ name: string; data: unknown[] }> = [];
  sink: EventSink = () => undefined;
  call() {
    return Promise.resolve(null);
  }
  runtime() {
    return Promise.resolve(null);
  }
  emit(name: string, data: unknown[]) {
    this.sent.push({ name, data });
  }
  listen(sink: EventSink) {
    this.sink = sink;
  }
}

describe('uiLog line', () => {
  it.each([
    [
      'resize',
      { size: { w: 1600, h: 900 }, isMin: false, isMax: true },
      '[UI] resize : size = {"w":1600,"h":900} isMin = false isMax = true',
    ],
    ['greet', undefined, '[UI] greet'],
    ['empty', {}, '[UI] empty'],
  ])('%s', (msg, fields, line) => {
    expect(formatLine('UI', msg, fields)).toBe(line);
  });
});

describe('desktop notices', () => {
  it.each([
    ['the window', 'window' as const, [['Notify', ['A dropped', '127.0.10.1 no longer answers.', 'Open']]], true],
    ['a browser (the HTTP shell)', 'http' as const, [], false],
  ])('are asked of %s only', async (_, kind, calls, sent) => {
    const asked: Array<[string, unknown[]]> = [];
    useTransport({
      kind,
      call: () => Promise.resolve(null),
      runtime: (op: string, args: unknown[]) => {
        asked.push([op, args]);
        return Promise.resolve(true);
      },
      emit: () => undefined,
      listen: () => undefined,
    });
    expect(await Notify('A dropped', '127.0.10.1 no longer answers.', 'Open')).toBe(sent);
    expect(asked).toEqual(calls);
  });
});

describe('events', () => {
  it('reach local listeners and the back end; back-end events reach listeners; removing stops them', () => {
    const t = new RecordingTransport();
    useTransport(t);
    const got: unknown[][] = [];
    const stop = on('ftp:put', (...v) => got.push(v));

    emit('ftp:put', [1, 10]);
    t.sink('ftp:put', [[5, 10]]);
    stop();
    t.sink('ftp:put', [[10, 10]]);

    expect(t.sent).toEqual([{ name: 'ftp:put', data: [[1, 10]] }]);
    expect(got).toEqual([[[1, 10]], [[5, 10]]]);
  });
});

describe('bridge token', () => {
  afterEach(() => sessionStorage.clear());

  it('is taken from the address once, removed from it and kept for the tab', () => {
    window.history.replaceState(null, '', '/?token=abc123#/login');
    expect(takeToken()).toBe('abc123');
    expect(window.location.search).toBe('');
    expect(window.location.hash).toBe('#/login');
    expect(takeToken()).toBe('abc123');
  });

  it('is absent without one (browser without back end)', () => {
    window.history.replaceState(null, '', '/');
    expect(takeToken()).toBeNull();
  });
});

// The window's relay as the page meets it: it takes call events and answers
// each, later, with a reply event naming the call.
function installRelay(answer: (message: { kind: string; method?: string }) => { ok: boolean; value?: string; error?: string }) {
  const onCall = (e: Event) => {
    const m = JSON.parse((e as CustomEvent<string>).detail) as { id: number; message?: string };
    e.preventDefault();
    if (m.message === undefined) return;
    const reply = { id: m.id, ...answer(JSON.parse(m.message)) };
    setTimeout(() => document.dispatchEvent(new CustomEvent(RELAY_REPLY, { detail: JSON.stringify(reply) })), 0);
  };
  document.addEventListener(RELAY_CALL, onCall);
  return () => document.removeEventListener(RELAY_CALL, onCall);
}

describe('window transport', () => {
  it('finds the relay only where one takes its calls', () => {
    expect(relayPresent()).toBe(false);
    const remove = installRelay(() => ({ ok: true, value: 'null' }));
    expect(relayPresent()).toBe(true);
    remove();
  });

  it('pairs each answer with its call, decodes it, and turns a refusal into a BridgeError with its status', async () => {
    const remove = installRelay((m) =>
      m.method === 'Nope'
        ? { ok: false, error: '404 unknown method' }
        : { ok: true, value: JSON.stringify({ ok: true, result: m.method }) },
    );
    const t = new WindowTransport();
    const [a, b] = await Promise.all([t.call('GetA', []), t.call('GetB', [])]);
    expect([a, b]).toEqual([
      { ok: true, result: 'GetA' },
      { ok: true, result: 'GetB' },
    ]);
    const err = await t.call('Nope', []).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect((err as BridgeError).status).toBe(404);
    remove();
  });

  it('fails a call at once when no relay takes it', async () => {
    const err = await new WindowTransport().call('GetA', []).catch((e: unknown) => e);
    expect((err as BridgeError).status).toBe(503);
  });
});

describe('HTTP shell transport', () => {
  // Stands in for the browser's socket: records the addresses it was opened
  // with, and lets the test play the shell's side.
  class FakeSocket {
    static OPEN = 1;
    static made: FakeSocket[] = [];
    readyState = 0;
    onopen: (() => void) | null = null;
    onmessage: ((e: { data: string }) => void) | null = null;
    onclose: (() => void) | null = null;
    constructor(readonly url: string) {
      FakeSocket.made.push(this);
    }
    send() {}
    open() {
      this.readyState = FakeSocket.OPEN;
      this.onopen?.();
    }
    event(m: unknown) {
      this.onmessage?.({ data: JSON.stringify(m) });
    }
    drop() {
      this.readyState = 3;
      this.onclose?.();
    }
  }
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
    FakeSocket.made = [];
  });

  it('names the last event it got when it reconnects, so that what came meanwhile is sent again', () => {
    vi.useFakeTimers();
    vi.stubGlobal('WebSocket', FakeSocket);
    const got: string[] = [];
    new HttpTransport('tok').listen((name) => got.push(name));
    const first = FakeSocket.made[0];
    expect(first.url).toMatch(/\/__bridge\/events\?token=tok$/);
    first.open();
    first.event({ seq: 'r1.7', name: 'ftp:put', data: [5] });
    first.drop();
    vi.advanceTimersByTime(500);
    const second = FakeSocket.made[1];
    expect(second.url).toMatch(/\?token=tok&since=r1\.7$/);
    second.open();
    second.event({ seq: 'r1.8', name: 'ftp:put:end', data: [''] });
    expect(got).toEqual(['ftp:put', 'ftp:put:end']);
  });
});
