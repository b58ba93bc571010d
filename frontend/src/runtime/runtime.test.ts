import { afterEach, describe, expect, it } from 'vitest';

import { emit, on, useTransport } from './core';
import { formatLine } from './log';
import { takeToken, type EventSink, type Transport } from './transport';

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
    ['resize', { size: { w: 1600, h: 900 }, isMin: false, isMax: true }, '[UI] resize : size = {"w":1600,"h":900} isMin = false isMax = true'],
    ['greet', undefined, '[UI] greet'],
    ['empty', {}, '[UI] empty'],
  ])('%s', (msg, fields, line) => {
    expect(formatLine('UI', msg, fields)).toBe(line);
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
