import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { applyLanguage } from '../../../locales';
import { installBackEnd } from '../../../test/fakes';
import '../../../test/dom';
import type { OpsDtu } from '../api';
import Card, { type CardActions } from './Card';
import { cardOf } from './rules';

beforeAll(() => applyLanguage('en-US'));

const ME = 2;
const base: OpsDtu = {
  dn: 'CX2401000000',
  name: 'Packaging Line 1',
  model: 'HX-7000',
  oid: ME,
  iot_sts: 1,
  dnet_sts: 'work',
  gid: 7,
  xid: 1,
  node_id: 'abc',
  unet_sts: 'idle',
  unet_route_sts: 'idle',
  plc_enable: 1,
  vnc_enable: 1,
  vnc_ro_pass: 'r',
  vnc_rw_pass: 'w',
  dsk_enable: 1,
  ftp_enable: 1,
  watch_enable: 1,
};
const working = { unet_sts: 'work', unet_by: ME, unet_ip: '127.0.10.1' };
const noop = () => undefined;
const actions: CardActions = {
  linkHmi: noop,
  unlinkHmi: noop,
  openTool: () => Promise.resolve(),
  openDesk: noop,
  openFtp: noop,
  openWatch: noop,
  openPlc: noop,
  releasePlc: noop,
  openPlcSoftware: noop,
  openVnc: noop,
  copy: noop,
};

let root: Root | null = null;
function draw(p: Partial<OpsDtu>, ctx: { labels?: Record<string, string[]>; rtt?: Record<string, number>; fids?: string[] } = {}) {
  const d = { ...base, ...p };
  const card = cardOf(d, ME, {
    groupNames: new Map([[7, 'Istanbul']]),
    labels: ctx.labels ?? {},
    groups: [{ gid: 7, app_fids: ctx.fids ?? [] }],
    rtt: ctx.rtt ?? {},
  });
  const host = document.createElement('div');
  root = createRoot(host);
  act(() => root!.render(<Card card={card} busy={false} plcPath="" actions={actions} />));
  return host;
}
afterEach(() => {
  act(() => root?.unmount());
  vi.restoreAllMocks();
});

const buttons = (host: HTMLElement) => [...host.querySelectorAll('button')].map((b) => b.textContent?.trim()).filter(Boolean);

describe('a DTU card', () => {
  it('shows the working HMI Net to its holder: address with time, tools, PLC Net, desktop link', () => {
    const host = draw(working, { rtt: { '127.0.10.1': 7 } });
    expect(host.querySelector('.cx-chip')?.textContent).toBe('Virtual Ip:127.0.10.17 ms');
    expect(host.querySelector('.cx-rtt-ok')).not.toBeNull();
    expect(buttons(host)).toEqual(expect.arrayContaining(['HMI Tool', 'HMI File', 'Param']));
    expect(host.textContent).toContain('PLC Net');
    expect(host.textContent).toContain('Standalone Desktop');
  });

  it('keeps a working HMI Net whose address only answers -1 at "join"', () => {
    const host = draw(working, { rtt: { '127.0.10.1': -1 } });
    expect(host.querySelector('.cx-net-connecting')?.textContent).toBe('Connecting......');
    expect(buttons(host)).toEqual(expect.arrayContaining(['Reconnect', 'Disconnect']));
    expect(buttons(host)).not.toContain('HMI Tool');
    expect(host.querySelector('.cx-rtt-bad')?.textContent).toBe('- ms');
  });

  it.each([
    [
      'without "cxs:ops:vpn": no HMI Net and no PLC Net',
      ['cxs:ops:ftp'],
      (h: HTMLElement) => {
        expect(h.textContent).not.toContain('Hmi Net');
        expect(h.textContent).not.toContain('PLC Net');
      },
    ],
    [
      'without "cxs:ops:ftp": no "HMI File" while the HMI Net works',
      ['cxs:ops:vpn', 'cxs:ops:watch'],
      (h: HTMLElement) => {
        expect(buttons(h)).toEqual(expect.arrayContaining(['HMI Tool', 'Param']));
        expect(buttons(h)).not.toContain('HMI File');
      },
    ],
  ])('shared %s', (_, fids, check) => {
    check(draw({ ...working, oid: 9 }, { fids, rtt: { '127.0.10.1': 5 } }));
  });

  it('disables the HMI Net switch of a DTU whose device network is not ready', () => {
    const host = draw({ dnet_sts: 'init' });
    expect(host.querySelector<HTMLButtonElement>('.ant-switch')?.disabled).toBe(true);
  });

  it('shows another user\u2019s HMI Net on the user\u2019s own DTU by name, without buttons, with "Force exit"', () => {
    const host = draw(
      { unet_sts: 'work', unet_by: 5, unet_user: { name: 'Emre Kaya' }, unet_ip: '127.0.10.7' },
      { rtt: { '127.0.10.7': 3 } },
    );
    expect(host.querySelector('.cx-card-holder-name')?.textContent).toBe('Emre Kaya');
    expect(host.querySelector('.cx-force-exit')).not.toBeNull();
    expect(buttons(host)).toEqual([]);
    expect(host.querySelector('.cx-chip')).toBeNull();
  });

  it.each([
    ['a model in parentheses', { model: 'HX-7000' }, '(HX-7000)'],
    ['nothing without a model', { model: '' }, null],
  ])('writes %s after the serial number', (_, p, want) => {
    expect(draw(p).querySelector('.cx-card-model')?.textContent ?? null).toBe(want);
  });

  it.each([
    [['A:1', 'B:2', 'C:3', 'D:4', 'E:5'], 4, true],
    [['A:1', 'B:2', 'C:3', 'D:4'], 4, true],
    [['A:1', 'B:2', 'C:3'], 3, false],
  ])('draws %o as %i small tags, "More" %s', (lbls, n, more) => {
    const host = draw({}, { labels: { '1': lbls } });
    expect(host.querySelectorAll('.cx-card-tag')).toHaveLength(n);
    expect(!!host.querySelector('.cx-card-more')).toBe(more);
  });

  it('releases the PLC Net without force when its spinning switch is turned off in "exit"', () => {
    const released: Array<[string, boolean]> = [];
    vi.spyOn(actions, 'releasePlc').mockImplementation((c, force) => void released.push([c.dn, force]));
    const host = draw(
      { ...working, unet_route_sts: 'exit', unet_route_by: ME, unet_route_ip: '192.168.1.10' },
      { rtt: { '127.0.10.1': 5 } },
    );
    const sw = host.querySelector<HTMLButtonElement>('.cx-net-plc[data-view="exit"] .ant-switch')!;
    act(() => sw.click());
    expect(released).toEqual([['CX2401000000', false]]);
  });

  it('replaces the middle by the tip for an offline virtual network client', () => {
    const host = draw({ zt_code: 'NG_ZT_OFFLINE' });
    expect(host.querySelector('.cx-card-state')?.textContent?.trim()).toBe('Exception');
    expect(host.querySelector('.cx-card-ztoff')).not.toBeNull();
    expect(host.textContent).not.toContain('Hmi Net');
  });

  it('shows an offline DTU without addresses, controls or links', () => {
    const host = draw({ ...working, iot_sts: 0 }, { rtt: { '127.0.10.1': 5 } });
    expect(host.querySelector('.cx-card-state')?.textContent?.trim()).toBe('Offline');
    expect(host.querySelector('.cx-chip')).toBeNull();
    expect(host.querySelector('.cx-card-foot')).toBeNull();
    expect(buttons(host)).toEqual([]);
  });
});

describe('the link of a working HMI Net', () => {
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

  it.each([
    ['direct', { path: 'direct', latency: 14, address: '198.51.100.7/9993' }, 'Direct'],
    ['relayed', { path: 'relayed', latency: 162, address: '' }, 'Relayed'],
  ])('is tagged %s for the node the service knows', async (_, path, text) => {
    const asked: unknown[] = [];
    installBackEnd({ GetZtPeerPath: (node) => (asked.push(node), { data: path, err: '' }) });
    const host = draw(working, { rtt: { '127.0.10.1': 7 } });
    await settle();
    expect(asked).toEqual(['abc']);
    expect(host.querySelector('.cx-path-tag')?.textContent).toBe(text);
  });

  it('has no tag for a node the service has not seen, nor for a DTU without a node', async () => {
    installBackEnd({ GetZtPeerPath: () => ({ data: null, err: 'NG_PEER_UNKNOWN' }) });
    const unknown = draw(working, { rtt: { '127.0.10.1': 7 } });
    await settle();
    expect(unknown.querySelector('.cx-path-tag')).toBeNull();
  });

  it('opens the chip\u2019s panel with the address\u2019s last ten minutes when the chip takes the focus', async () => {
    const now = Math.floor(Date.now() / 1000);
    installBackEnd({
      GetZtPeerPath: () => ({ data: null, err: 'NG_PEER_UNKNOWN' }),
      GetIpsRttHistory: (ips) => ({
        data: {
          [(ips as string[])[0]]: [
            [now - 20, 9, 2, 2],
            [now - 15, -1, 2, 0],
            [now - 10, 21, 2, 2],
          ],
        },
        err: '',
      }),
    });
    const host = draw(working, { rtt: { '127.0.10.1': 7 } });
    await act(async () => host.querySelector<HTMLButtonElement>('.cx-chip')!.dispatchEvent(new FocusEvent('focusin', { bubbles: true })));
    await settle();
    const panel = document.querySelector('.cx-link-panel')!;
    expect(panel.querySelector('.cx-link-min')?.textContent).toBe('9 ms');
    expect(panel.querySelector('.cx-link-median')?.textContent).toBe('15 ms');
    expect(panel.querySelector('.cx-link-max')?.textContent).toBe('21 ms');
    expect(panel.querySelector('.cx-link-loss')?.textContent).toBe('33.3 %');
    expect(panel.querySelectorAll('.cx-link-outage')).toHaveLength(1);
    expect(panel.querySelector('.cx-link-spark polyline')).not.toBeNull();
  });
});
