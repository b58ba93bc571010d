import { beforeAll, describe, expect, it } from 'vitest';

import { applyLanguage, tm } from '../../../locales';
import type { DtuState, OpsDtu } from '../api';
import {
  cardOf,
  latestPerKey,
  nextView,
  permsOf,
  plcHidden,
  refreshed,
  replaceEntry,
  rttText,
  vncBlock,
  watchedAddresses,
  watchSignature,
} from './rules';

beforeAll(() => applyLanguage('en-US'));

const ME = 2;
const dtu = (p: Partial<OpsDtu> = {}): OpsDtu => ({ dn: 'CX1', name: 'Press', oid: ME, iot_sts: 1, gid: 7, ...p });

describe('permissions', () => {
  const groups = [
    { gid: 7, app_fids: ['cxs:ops:vpn', 'cxs:ops:vnc_r', 'cxs:ops:watch'] },
    { gid: 8, app_fids: ['cxs:ops:vnc_rw', 'cxs:ops:ftp', 'cxs:ops:vnc_app'] },
  ];
  it.each([
    ['the owner holds all five', dtu(), { vpn: true, vnc: true, ftp: true, dsk: true, watch: true }],
    ['a shared DTU takes its group record', dtu({ oid: 9, gid: 7 }), { vpn: true, vnc: true, ftp: false, dsk: false, watch: true }],
    ['vnc_rw alone grants the VNC view', dtu({ oid: 9, gid: 8 }), { vpn: false, vnc: true, ftp: true, dsk: true, watch: false }],
    ['no record of the group refuses all', dtu({ oid: 9, gid: 3 }), { vpn: false, vnc: false, ftp: false, dsk: false, watch: false }],
    ['no group refuses all', dtu({ oid: 9, gid: 0 }), { vpn: false, vnc: false, ftp: false, dsk: false, watch: false }],
  ])('%s', (_, d, want) => {
    expect(permsOf(d, ME, groups)).toEqual(want);
  });
});

describe('view state of a network', () => {
  // from, server state, round-trip time, to
  it.each<[DtuState, string | undefined, number | undefined, DtuState]>([
    ['idle', 'join', undefined, 'join'],
    ['idle', 'work', undefined, 'join'],
    ['join', 'work', -1, 'join'],
    ['join', 'work', 0, 'join'],
    ['join', 'work', 12, 'work'],
    ['idle', 'work', 5, 'work'],
    ['work', 'work', -1, 'work'],
    ['work', 'exit', 8, 'exit'],
    ['exit', 'idle', 8, 'idle'],
    ['work', 'idle', undefined, 'idle'],
    ['exit', 'work', -1, 'join'],
    ['work', undefined, undefined, 'idle'],
  ])('%s + server %s, rtt %s -> %s', (from, sts, rtt, to) => {
    expect(nextView(from, sts, rtt)).toBe(to);
  });
});

describe('watched addresses', () => {
  const list = [
    dtu({
      dn: 'A',
      unet_by: ME,
      unet_sts: 'work',
      unet_ip: '10.0.0.1',
      unet_route_by: ME,
      unet_route_sts: 'work',
      unet_route_ip: '10.1.0.1',
    }),
    dtu({ dn: 'B', unet_by: 5, unet_sts: 'work', unet_ip: '10.0.0.2' }),
    dtu({ dn: 'C', unet_by: ME, unet_sts: 'join', unet_ip: '10.0.0.3' }),
    dtu({
      dn: 'D',
      unet_by: ME,
      unet_sts: 'work',
      unet_ip: '10.0.0.4',
      unet_route_by: ME,
      unet_route_sts: 'exit',
      unet_route_ip: '10.1.0.4',
    }),
  ];
  it('are the held working HMI and PLC addresses in list order, joined by "_"', () => {
    const ips = watchedAddresses(list, ME);
    expect(ips).toEqual(['10.0.0.1', '10.1.0.1', '10.0.0.4']);
    expect(watchSignature(ips)).toBe('10.0.0.1_10.1.0.1_10.0.0.4');
  });
  it('are none for an empty list or one the user holds nothing of', () => {
    expect(watchSignature(watchedAddresses([], ME))).toBe('');
    expect(watchedAddresses([list[1], list[2]], ME)).toEqual([]);
  });
});

describe('VNC link', () => {
  const ok = { vnc_enable: 1, dnet_sts: 'work', vnc_ro_pass: 'r', vnc_rw_pass: 'w' };
  it.each([
    ['works with the service, the network and a password', ok, null],
    ['only a read-only password still works', { ...ok, vnc_rw_pass: '' }, null],
    ['service off', { ...ok, vnc_enable: 0 }, 'HMI side VNC service not enabled'],
    ['network not ready wins over the service', { ...ok, vnc_enable: 0, dnet_sts: 'init' }, 'HMI Side Device Network Not Ready'],
    ['network not ready alone', { ...ok, dnet_sts: 'init' }, 'HMI Side Device Network Not Ready'],
    ['no password', { ...ok, vnc_ro_pass: '', vnc_rw_pass: '' }, 'Cloud access does not support password-free access'],
    [
      'no password counts only when the first two pass',
      { ...ok, vnc_enable: 0, vnc_ro_pass: '', vnc_rw_pass: '' },
      'HMI side VNC service not enabled',
    ],
  ])('%s', (_, p, want) => {
    const why = vncBlock(dtu(p));
    expect(why ? tm(why) : null).toBe(want);
  });
});

describe('card record', () => {
  const ctx = {
    groupNames: new Map([[7, 'Istanbul']]),
    labels: { '11': ['Site:Istanbul', 'Floor:2'] },
    groups: [],
    rtt: { '10.0.0.1': 14, '10.1.0.1': -1 },
  };
  it('adds group, tags, ownership, holder and round-trip times', () => {
    const c = cardOf(dtu({ xid: 11, unet_ip: '10.0.0.1', unet_route_ip: '10.1.0.1', unet_by: ME, iot_sts: 0 }), ME, ctx);
    expect(c).toMatchObject({
      groupName: 'Istanbul',
      lbl: ['Site:Istanbul', 'Floor:2'],
      oneself: true,
      equipmentuser: true,
      equipmentUserName: undefined,
      offLine: true,
      ipRtt: 14,
      routeIpRtt: -1,
      uid: ME,
    });
  });
  it.each([
    ['the owner holding a shared DTU is "Administrator"', { oid: 9, unet_by: 9, unet_user: { name: 'Ayşe' } }, 'Administrator'],
    ['another user by name', { unet_by: 5, unet_user: { name: 'Emre Kaya' } }, 'Emre Kaya'],
    ['another user without a record', { unet_by: 5, unet_user: null }, ''],
  ])('names the holder: %s', (_, p, want) => {
    expect(cardOf(dtu(p), ME, ctx).equipmentUserName).toBe(want);
  });
});

describe('small card rules', () => {
  it('hides the PLC Net while someone other than the HMI Net holder routes it', () => {
    expect(plcHidden(dtu({ unet_by: ME, unet_route_sts: 'work', unet_route_by: 5 }))).toBe(true);
    expect(plcHidden(dtu({ unet_by: ME, unet_route_sts: 'work', unet_route_by: ME }))).toBe(false);
    expect(plcHidden(dtu({ unet_by: ME, unet_route_sts: 'idle', unet_route_by: 5 }))).toBe(false);
  });
  it('writes a positive round-trip time in ms and anything else as "-"', () => {
    expect(rttText(23)).toEqual({ text: '23 ms', ok: true });
    expect(rttText(-1)).toEqual({ text: '- ms', ok: false });
    expect(rttText(0)).toEqual({ text: '- ms', ok: false });
    expect(rttText(undefined)).toEqual({ text: '- ms', ok: false });
  });
});

describe('card refresh', () => {
  it('takes only the latest reply of a card, whatever order the replies come in', () => {
    const begin = latestPerKey();
    const first = begin('CX1');
    const other = begin('CX2');
    const second = begin('CX1');
    expect([first(), second(), other()]).toEqual([false, true, true]);
  });

  it('replaces the entry of the DTU the reply is about and keeps the others', () => {
    const list = [dtu({ dn: 'A', unet_sts: 'idle' }), dtu({ dn: 'B' })];
    const rec = refreshed([dtu({ dn: 'A2' }), dtu({ dn: 'A', unet_sts: 'work' })], 'A')!;
    expect(replaceEntry(list, rec).map((d) => [d.dn, d.unet_sts])).toEqual([
      ['A', 'work'],
      ['B', undefined],
    ]);
    expect(refreshed([], 'A')).toBeUndefined();
  });
});
