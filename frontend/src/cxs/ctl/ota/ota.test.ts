import { beforeAll, describe, expect, it } from 'vitest';
import dayjs from 'dayjs';

import { applyLanguage } from '../../../locales';
import { typeEditable } from './Edit';
import {
  confirmAccepted,
  confirmWord,
  downloadCell,
  dtuOptions,
  errText,
  kindText,
  optionString,
  parseOption,
  permissionOf,
  resultCell,
  roundCounts,
  roundOk,
  statsRange,
  td,
  verifyCell,
} from './rules';
import { percentOf } from './Upload';

beforeAll(() => applyLanguage('en-US'));

describe('size text', () => {
  const K = 1024;
  it.each([
    [0, '0 Bytes'],
    [1, '1 Bytes'],
    [1023, '1023 Bytes'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [20 * K * K + 12345, '20.01 MB'],
    [K ** 3, '1 GB'],
    [K ** 4, '1 TB'],
    [K ** 5, '1 PB'],
    [K ** 6, '1 EB'],
    [K ** 7, '1 ZB'],
    [K ** 8, '1 YB'],
    [3.5 * K ** 8, '3.5 YB'],
    // Past the last unit the size stays in it.
    [K ** 9, '1024 YB'],
  ])('%d bytes', (size, text) => {
    expect(td(size)).toBe(text);
  });
});

describe('dispatch options', () => {
  it('read only seven characters of "0" and "1"', () => {
    expect(parseOption('1010101')).toEqual([0, 2, 4, 6]);
    expect(parseOption('0100000')).toEqual([1]);
    for (const bad of ['101010', '10101010', '1010a01', '', null, undefined, 1010101]) expect(parseOption(bad)).toEqual([]);
  });

  it('are written with a "1" at each ticked position', () => {
    expect(optionString([])).toBe('0000000');
    expect(optionString([0, 2, 4, 6])).toBe('1010101');
    expect(optionString(new Set([6, 1]))).toBe('0100001');
  });

  it('survive the way there and back', () => {
    for (const s of ['0000000', '1111111', '0100000', '1010101']) expect(optionString(parseOption(s))).toBe(s);
  });
});

describe('rounds', () => {
  it.each([
    [{ succeed: 5, failed: 0, pending: 0 }, true],
    [{ succeed: 5, failed: 0 }, false],
    [{ succeed: 5, failed: 1, pending: 0 }, false],
    [{ succeed: 5, failed: 0, pending: 2 }, false],
    [{ succeed: 0, failed: 0, pending: 0 }, false],
    [{ failed: 0, pending: 0 }, true],
    [{}, false],
  ])('status of %j is Success: %s', (r, ok) => {
    expect(roundOk(r)).toBe(ok);
  });

  it('result counts read missing counts as 0', () => {
    expect(roundCounts({ succeed: 3, failed: 1, pending: 2 })).toEqual({ ok: 3, bad: 3 });
    expect(roundCounts({})).toEqual({ ok: 0, bad: 0 });
    expect(roundCounts({ pending: 4 })).toEqual({ ok: 0, bad: 4 });
  });
});

describe('results of one DTU', () => {
  it('use the error dictionary and show other codes unchanged', () => {
    expect(errText('NG_FTP_CONN_TIMEOUT')).toBe('Server connection timed out');
    expect(errText('NG_OTA_HASH')).toBe('OTA file verification failed');
    expect(errText('NG_SOMETHING_NEW')).toBe('NG_SOMETHING_NEW');
    expect(errText('constructor')).toBe('constructor');
  });

  it.each([
    [{ download: '' }, ['Success', 'ok'], ['-', 'none']],
    [{ download: '', verify: 'OTA_UPDATE_SUCCESS' }, ['Success', 'ok'], ['Success', 'ok']],
    [{ download: 'NG_FTP_CONN_TIMEOUT' }, ['Server connection timed out', 'bad'], ['-', 'none']],
    [{ download: '', verify: 'NG_OTA_HASH' }, ['Success', 'ok'], ['OTA file verification failed', 'bad']],
    [{ download: 'NG_X' }, ['NG_X', 'bad'], ['-', 'none']],
    [null, ['-', 'none'], ['-', 'none']],
    [undefined, ['-', 'none'], ['-', 'none']],
  ])('acks %j', (acks, dl, vf) => {
    const d = downloadCell(acks);
    const v = verifyCell(acks);
    expect([d.text, d.tone]).toEqual(dl);
    expect([v.text, v.tone]).toEqual(vf);
  });

  it('result column', () => {
    expect(resultCell(true)).toEqual({ text: 'Success', tone: 'ok' });
    expect(resultCell(false)).toEqual({ text: 'Failure', tone: 'bad' });
    expect(resultCell(null)).toEqual({ text: '-', tone: 'none' });
    expect(resultCell(undefined)).toEqual({ text: '-', tone: 'none' });
  });
});

describe('typed confirmation', () => {
  it.each([
    ['en-US', 'Confirm', ['confirm', 'Confirm ', ' Confirm', 'CONFIRM', '确认']],
    ['tr-TR', 'Onayla', ['onayla', 'Confirm']],
    ['zh-CN', '确认', ['Confirm', '确定']],
  ])('%s asks for "%s" exactly', (lang, word, wrong) => {
    applyLanguage(lang);
    try {
      expect(confirmWord()).toBe(word);
      expect(confirmAccepted(word)).toBe(true);
      for (const w of [...wrong, '']) expect(confirmAccepted(w), w).toBe(false);
    } finally {
      applyLanguage('en-US');
    }
  });
});

describe('file types', () => {
  it('project files are "0" or the number 0; everything else is a recipe file', () => {
    expect(kindText('0')).toBe('Project file');
    expect(kindText(0)).toBe('Project file');
    expect(kindText('1')).toBe('Recipe File');
    expect(kindText(1)).toBe('Recipe File');
    expect(kindText('')).toBe('Recipe File');
  });

  it('need their own permission on a DTU', () => {
    expect(permissionOf('0')).toBe('cxs:ops:dpj');
    expect(permissionOf('1')).toBe('cxs:ops:dpcfg');
    expect(permissionOf('2')).toBe('');
  });

  it('only a project package may change its type', () => {
    expect(typeEditable('line1.propkg')).toBe(true);
    expect(typeEditable('line1.propkg.bak')).toBe(true);
    expect(typeEditable('recipe.csv')).toBe(false);
    expect(typeEditable(undefined)).toBe(false);
  });
});

describe('device choice', () => {
  it('lists online DTUs first and lets only online, ready ones be chosen', () => {
    const opts = dtuOptions([
      { dn: 'A', name: 'Cooling Tower', iot_sts: 0, dnet_sts: 'work' },
      { dn: 'B', name: 'Packaging Line 1', iot_sts: 1, dnet_sts: 'work' },
      { dn: 'C', name: 'Bottling Line B', iot_sts: 2 },
      { dn: 'D', name: 'Boyahane', iot_sts: 1, dnet_sts: 'init' },
      { dn: 'E', name: 'Palletizer', iot_sts: 1, dnet_sts: 'work' },
    ]);
    expect(opts.map((o) => [o.value, o.disabled])).toEqual([
      ['B', false],
      ['D', true],
      ['E', false],
      ['A', true],
      ['C', true],
    ]);
    expect(opts[0].label).toBe('Packaging Line 1');
  });
});

describe('upload progress', () => {
  it('is a whole percentage, 100 for an empty file', () => {
    expect(percentOf(0, 200)).toBe(0);
    expect(percentOf(1, 200)).toBe(1);
    expect(percentOf(199, 200)).toBe(100);
    expect(percentOf(200, 200)).toBe(100);
    expect(percentOf(0, 0)).toBe(100);
  });
});

describe('history range', () => {
  it('leaves an open end out and covers whole days', () => {
    expect(statsRange(null)).toEqual({});
    expect(statsRange([null, null])).toEqual({});
    const d = dayjs('2024-03-05T15:20:00');
    const st = Math.floor(new Date(2024, 2, 5).getTime() / 1000);
    const ed = Math.floor(new Date(2024, 2, 6).getTime() / 1000) - 1;
    expect(statsRange([d, null])).toEqual({ st });
    expect(statsRange([null, d])).toEqual({ ed });
    expect(statsRange([d, d])).toEqual({ st, ed });
  });
});
