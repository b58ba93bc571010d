import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import dayjs from 'dayjs';

import { applyLanguage } from '../../../locales';
import { env } from '../../../runtime';
import { actionText, idaTable, idaText, optionsOf, pkgText, PKGS, rangeSeconds } from './rules';

beforeAll(() => applyLanguage('en-US'));

describe('the Action cell', () => {
  it.each([
    // module, event, act, objs -> cell
    ['ctl_dtu', 'add', 'Mixer Station:CX2401000007', '', 'Mixer Station(CX2401000007):Add device'],
    ['ctl_usr', 'del', 'Emre Kaya', '', 'Emre Kaya:Delete user'],
    ['ops_dtu', 'vpn_link', 'Palletizer:CX2401000008:extra', '', 'Palletizer(CX2401000008):Connect HMI Net'],
    ['ctl_grp', 'put_usr', 'Istanbul:12', 'Ayşe, Emre', 'Istanbul:Add user (Ayşe, Emre)'],
    ['ctl_grp', 'put_dtu', 'Istanbul:12', 'Palletizer', 'Istanbul:Add device(Palletizer)'],
    ['ctl_grp', 'leave_dtu', 'Istanbul', 'Palletizer', 'Istanbul:Move out device (Palletizer)'],
    ['ctl_ota', 'ota', 'line1.propkg:3', 'Palletizer', 'Fileline1.propkg:Issue project file'],
    ['ctl_ota', 'add_1', 'bread.csv:4', '', 'Filebread.csv:Add Recipe File'],
    // "$" patterns in a name are text, not replacement patterns.
    ['ctl_usr', 'add', "Cost $& $' Co", '', "Cost $& $' Co:Add user"],
    // A missing act renders empty; missing objs too.
    ['ctl_grp', 'leave_usr', null, null, ':Move out user ()'],
    ['ops_dtu', 'reboot', 'Palletizer:CX2401000008', '', '--'],
    ['ctl_ota', 'upd', 'line1.propkg:3', '', '--'],
    ['ops_zzz', 'add', 'x', '', '-'],
    ['ctl_usr', 'toString', 'x', '', '--'],
  ])('%s %s %s', (pkg, event, act, objs, want) => {
    expect(actionText({ pkg, event, act, objs })).toBe(want);
  });

  it('follows the UI language', () => {
    applyLanguage('zh-CN');
    try {
      expect(actionText({ pkg: 'ctl_ota', event: 'del', act: 'a.propkg:1', objs: '' })).toBe('文件a.propkg:删除工程文件');
    } finally {
      applyLanguage('en-US');
    }
  });
});

describe('filter options', () => {
  const locale = env.APP_LOCALE;
  afterEach(() => {
    env.APP_LOCALE = locale;
  });

  it.each([
    ['GLOBAL', ['All', 'Computer', 'H5'], ['', 'dwa', 'h5a']],
    ['CN', ['All', 'Computer', 'Mini program'], ['', 'dwa', 'wxa']],
  ])('client kinds of the %s edition', (edition, labels, values) => {
    env.APP_LOCALE = edition;
    const opts = optionsOf(idaTable());
    expect(opts.map((o) => o.label)).toEqual(labels);
    expect(opts.map((o) => o.value)).toEqual(values);
  });

  it('unknown client kinds and modules', () => {
    env.APP_LOCALE = 'GLOBAL';
    expect(idaText('wxa')).toBe('');
    expect(idaText('dwa')).toBe('Computer');
    expect(pkgText('ctl_ota')).toBe('File Mgmt');
    expect(pkgText('ops_zzz')).toBe('ops_zzz');
  });

  it('modules and operators in their tables order after "All"', () => {
    expect(optionsOf(PKGS).map((o) => o.value)).toEqual(['', 'ctl_usr', 'ctl_dtu', 'ctl_grp', 'ctl_ota', 'ops_dtu']);
    expect(optionsOf(Object.entries({ 7: 'Emre', 2: 'Demo' }))).toEqual([
      { value: '', label: 'All' },
      { value: '2', label: 'Demo' },
      { value: '7', label: 'Emre' },
    ]);
  });
});

describe('the date range', () => {
  it('is 0 at both ends when open or cleared', () => {
    expect(rangeSeconds(null)).toEqual({ st: 0, ed: 0 });
    expect(rangeSeconds([null, null])).toEqual({ st: 0, ed: 0 });
  });

  it('covers whole days in Unix seconds, an open end 0', () => {
    const day = dayjs('2024-03-05T15:20:00');
    const start = Math.floor(new Date(2024, 2, 5, 0, 0, 0).getTime() / 1000);
    const end = Math.floor(new Date(2024, 2, 6, 0, 0, 0).getTime() / 1000) - 1;
    expect(rangeSeconds([day, day])).toEqual({ st: start, ed: end });
    expect(rangeSeconds([day, null])).toEqual({ st: start, ed: 0 });
    expect(rangeSeconds([null, day])).toEqual({ st: 0, ed: end });
  });
});
