import { describe, expect, it } from 'vitest';

import { droppedFile, dtuBody, filterImport, importCounts, importRows, resultCell, stateOf } from './rules';
import type { ImportRow } from './type';

describe('connection state', () => {
  it.each([
    [0, '离线', '#F5222D'],
    [1, '在线', '#5AC262'],
    [2, '未激活', '#1c1f2399'],
    [3, '未激活', '#1c1f2399'],
    [-1, '未激活', '#1c1f2399'],
    ['1', '未激活', '#1c1f2399'],
    [undefined, '未激活', '#1c1f2399'],
  ])('%j reads %s in %s', (sts, text, color) => {
    const s = stateOf(sts);
    expect([s.text.defaultMessage, s.color]).toEqual([text, color]);
  });
});

describe('editor body', () => {
  const tags = [
    { name: 'line', value: 'A' },
    { name: 'site', value: 'Izmir' },
  ];

  it('sends group 0 when no group is chosen, never an empty text', () => {
    for (const gid of [undefined, null]) expect(dtuBody({ name: 'n', dn: 'd', gid }, []).gid).toBe(0);
    expect(dtuBody({ name: 'n', dn: 'd', gid: 7 }, []).gid).toBe(7);
  });

  it('sends the tags as name:value in list order, and the tag fields as they stand', () => {
    const b = dtuBody({ name: 'Press', dn: 'CX1', model: 'M', remarks: 'r', label: 'line', value: 'B' }, tags);
    expect(b).toEqual({
      name: 'Press',
      dn: 'CX1',
      model: 'M',
      remarks: 'r',
      label: 'line',
      value: 'B',
      gid: 0,
      lbls: ['line:A', 'site:Izmir'],
    });
  });
});

describe('import result', () => {
  const rows: ImportRow[] = [
    { id: 2, name: 'a', dn: 'X1', err: '' },
    { id: 3, name: 'b', dn: 'X2', err: 'NG_VPN_FAIL' },
    { id: 4, name: '', dn: 'X3', err: 'NULL_DN_OR_NAME' },
    { id: 5, name: 'd', dn: 'X4', err: 'NG_DTU_USED' },
    { id: 6, name: 'e', dn: 'X5', err: 'NG_SOMETHING' },
    { id: 7, name: 'f', dn: 'X6' },
  ];

  it('counts a row without code or with only the VPN warning as a success', () => {
    expect(importCounts(rows)).toEqual([6, 3, 3]);
    expect(filterImport(rows, 0)).toBe(rows);
    expect(filterImport(rows, 1).map((r) => r.id)).toEqual([2, 3, 7]);
    expect(filterImport(rows, 2).map((r) => r.id)).toEqual([4, 5, 6]);
  });

  it('puts every row under "Success" when all carry NG_VPN_FAIL', () => {
    const all = rows.slice(0, 2).map((r) => ({ ...r, err: 'NG_VPN_FAIL' }));
    expect(importCounts(all)).toEqual([2, 2, 0]);
    expect(all.map((r) => resultCell(r.err))).toEqual(
      all.map(() => ({ text: expect.objectContaining({ defaultMessage: 'VPN未初始化' }), kind: 'warn' })),
    );
  });

  it.each([
    ['NULL_DN_OR_NAME', '缺少型号或名称', 'fail'],
    ['NG_DTU_USED', '该设备已被他人管理', 'fail'],
    ['NG_TYPE', '类型错误', 'fail'],
    ['NG_VPN_FAIL', 'VPN未初始化', 'warn'],
  ])('the result cell of %s reads %s as a %s', (code, text, kind) => {
    const c = resultCell(code);
    expect([c?.text.defaultMessage, c?.kind]).toEqual([text, kind]);
  });

  it('shows nothing for an empty or unknown code', () => {
    for (const code of ['', undefined, 'NG_SOMETHING', 'constructor', 'toString']) expect(resultCell(code)).toBeNull();
    expect(filterImport([{ id: 1, err: 'toString' }], 1)).toEqual([]);
  });

  it('an answer that is not a row list (the whole file refused) has no rows', () => {
    expect(importRows('NG_TYPE')).toBeNull();
    expect(importRows(null)).toBeNull();
    expect(importRows(rows)).toBe(rows);
  });
});

describe('dropped files', () => {
  it.each([
    [['/tmp/a.xlsx'], true, '/tmp/a.xlsx'],
    [['/tmp/a.xlsx', '/tmp/b.xlsx'], true, null],
    [['/tmp/a.xlsx'], false, null],
    [[], true, null],
    ['/tmp/a.xlsx', true, null],
    [[''], true, null],
  ])('%j on the zone: %s', (paths, onZone, want) => {
    expect(droppedFile(paths, onZone)).toBe(want);
  });
});
