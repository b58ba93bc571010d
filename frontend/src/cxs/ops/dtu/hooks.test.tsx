import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { emit } from '../../../runtime';
import { deferred, FakeSocket, installBackEnd, installSockets, type FakeBackEnd } from '../../../test/fakes';
import type { OpsDtu } from '../api';
import { useRttWatch } from './useRttWatch';
import { statusOf, useStatusChannel } from './useStatusChannel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement;

function mount(el: React.ReactElement) {
  host = document.createElement('div');
  root = createRoot(host);
  act(() => root!.render(el));
}
const rerender = (el: React.ReactElement) => act(() => root!.render(el));
const unmount = () => act(() => root?.unmount());
const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

const ME = 2;
const held = (dn: string, ip: string): OpsDtu => ({ dn, name: dn, oid: ME, iot_sts: 1, unet_by: ME, unet_sts: 'work', unet_ip: ip });
const idle = (dn: string): OpsDtu => ({ dn, name: dn, oid: ME, iot_sts: 1, unet_sts: 'idle' });

describe('round-trip watch', () => {
  let backEnd: FakeBackEnd;
  let emitted: string[];
  let keys: number;
  let seen: { rtt: Record<string, number>; long: boolean };
  function Probe({ list }: { list: OpsDtu[] }) {
    seen = useRttWatch(list, ME, { watch: (ips) => backEnd.call('WatchIpsRtt', [ips]) as never });
    return null;
  }

  beforeEach(() => {
    keys = 0;
    backEnd = installBackEnd({ WatchIpsRtt: () => ({ data: `key${++keys}`, err: '' }) });
    emitted = [];
    vi.spyOn(backEnd as unknown as { emit: (name: string) => void }, 'emit').mockImplementation((name: string) => void emitted.push(name));
  });
  afterEach(() => {
    unmount();
    vi.restoreAllMocks();
  });

  it('is not started while the user holds no address, and stopped with an empty list once he holds none again', async () => {
    mount(<Probe list={[]} />);
    rerender(<Probe list={[idle('A')]} />);
    await flush();
    expect(backEnd.callsOf('WatchIpsRtt')).toEqual([]);

    rerender(<Probe list={[held('A', '10.0.0.1'), idle('B')]} />);
    await flush();
    rerender(<Probe list={[idle('B'), held('A', '10.0.0.1')]} />);
    await flush();
    expect(backEnd.callsOf('WatchIpsRtt')).toEqual([[['10.0.0.1']]]);

    rerender(<Probe list={[idle('A')]} />);
    await flush();
    expect(backEnd.callsOf('WatchIpsRtt')).toEqual([[['10.0.0.1']], [[]]]);
    expect(emitted).toEqual(['ip:rtt:cancel:key1']);
  });

  it('takes each event\u2019s times and the outage flag, and cancels its watch when the page closes', async () => {
    mount(<Probe list={[held('A', '10.0.0.1')]} />);
    await flush();
    act(() => emit('ip:rtt', { '10.0.0.1': 12 }));
    act(() => emit('ip:rtt:long', true));
    expect(seen).toEqual({ rtt: { '10.0.0.1': 12 }, long: true });
    act(() => emit('ip:rtt', { '10.0.0.1': -1 }));
    act(() => emit('ip:rtt:long', false));
    expect(seen).toEqual({ rtt: { '10.0.0.1': -1 }, long: false });
    emitted.length = 0;
    unmount();
    expect(emitted).toEqual(['ip:rtt:cancel:key1']);
    // No listener is left behind.
    emit('ip:rtt', { '10.0.0.1': 99 });
    expect(seen.rtt).toEqual({ '10.0.0.1': -1 });
  });
});

describe('round-trip watch on a slow back end', () => {
  let backEnd: FakeBackEnd;
  let emitted: string[];
  let answers: Array<ReturnType<typeof deferred<{ data: string; err: string }>>>;
  let seen: { rtt: Record<string, number>; long: boolean };
  function Probe({ list }: { list: OpsDtu[] }) {
    seen = useRttWatch(list, ME, { watch: (ips) => backEnd.call('WatchIpsRtt', [ips]) as never });
    return null;
  }
  beforeEach(() => {
    answers = [];
    backEnd = installBackEnd({
      WatchIpsRtt: () => {
        const d = deferred<{ data: string; err: string }>();
        answers.push(d);
        return d.promise;
      },
    });
    emitted = [];
    vi.spyOn(backEnd as unknown as { emit: (name: string) => void }, 'emit').mockImplementation((name: string) => void emitted.push(name));
  });
  afterEach(() => {
    unmount();
    vi.restoreAllMocks();
  });

  // Two changes of the watched set close together; the answers come in
  // the order given.
  it.each([
    ['the older answer comes last', [1, 0]],
    ['the answers come in order', [0, 1]],
  ])('keeps the newest watch and cancels the other when %s', async (_, order) => {
    mount(<Probe list={[held('A', '10.0.0.1')]} />);
    rerender(<Probe list={[held('A', '10.0.0.1'), held('B', '10.0.0.2')]} />);
    await flush();
    expect(answers).toHaveLength(2);
    for (const i of order) {
      answers[i].resolve({ data: `key${i + 1}`, err: '' });
      await flush();
    }
    expect(emitted).toEqual(['ip:rtt:cancel:key1']);
    emitted.length = 0;
    unmount();
    expect(emitted).toEqual(['ip:rtt:cancel:key2']);
  });

  it('takes the times the new watch sends before its answer', async () => {
    mount(<Probe list={[held('A', '10.0.0.1')]} />);
    await flush();
    act(() => emit('ip:rtt', { '10.0.0.1': 8 }));
    expect(seen.rtt).toEqual({ '10.0.0.1': 8 });
  });

  it('ends the outage once the user holds no address any more', async () => {
    mount(<Probe list={[held('A', '10.0.0.1')]} />);
    await flush();
    act(() => emit('ip:rtt:long', true));
    expect(seen.long).toBe(true);
    rerender(<Probe list={[idle('A')]} />);
    await flush();
    expect(seen.long).toBe(false);
  });
});

describe('status channel', () => {
  let got: unknown[];
  function Probe({ url }: { url: string | null }) {
    useStatusChannel(
      url,
      (u) => u,
      (m) => got.push(m),
    );
    return null;
  }
  beforeEach(() => {
    got = [];
    vi.useFakeTimers();
    installSockets();
  });
  afterEach(() => {
    unmount();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('passes on messages that name a DTU and ignores the rest', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    mount(<Probe url="ws://h/cxs/ws/dtu?k=t" />);
    const ws = FakeSocket.all[0];
    ws.send('{"msg":{"dn":"CX1","ok":false,"code":"NG_TIME_OUT"}}');
    ws.send('{"msg":{"ok":true}}');
    ws.send('{"other":1}');
    ws.send('not json');
    expect(got).toEqual([{ dn: 'CX1', ok: false, code: 'NG_TIME_OUT' }]);
    expect(log).toHaveBeenCalledWith('[WS] message is not json:', 'not json');
    expect(statusOf('null')).toBeNull();
  });

  it('opens a new socket a second after the server drops it (1006), and only the current one is closed on leaving', () => {
    mount(<Probe url="ws://h/x" />);
    FakeSocket.all[0].drop(1006);
    vi.advanceTimersByTime(999);
    expect(FakeSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all).toHaveLength(2);
    FakeSocket.all[1].send('{"msg":{"dn":"CX2"}}');
    expect(got).toEqual([{ dn: 'CX2' }]);
    unmount();
    expect(FakeSocket.all.map((s) => s.closedByClient)).toEqual([false, true]);
  });

  it('stays closed after a normal close, and does not reopen after leaving the page', () => {
    mount(<Probe url="ws://h/x" />);
    FakeSocket.all[0].drop(1000);
    vi.advanceTimersByTime(5000);
    expect(FakeSocket.all).toHaveLength(1);
    unmount();

    mount(<Probe url="ws://h/x" />);
    const ws = FakeSocket.all[1];
    unmount();
    ws.drop(1006);
    vi.advanceTimersByTime(5000);
    expect(FakeSocket.all).toHaveLength(2);
  });
});
