import { beforeEach, describe, expect, it } from 'vitest';

import { leftRowDisabled, leftSelectAllHidden, limits } from './limit';
import { chosenTable, frequencyOf, readEntry, remapIds, watchedIds, writeEntry, type HxpVar, type WatchedVar } from './store';

const v = (name: string, arrLen: number, id = 0, rwMode = 0): HxpVar => ({ id, name, type: 6, varLen: 4, arrLen, rwMode });

describe('the HMI limit in the editor', () => {
  it('leaves 3 of 10 beside chosen variables of 3 and 4 elements, so a 4-element one cannot be picked', () => {
    const l = limits(10, [v('a', 3), v('b', 4)], []);
    expect(l).toEqual({ chosen: 7, remaining: 3 });
    expect(leftRowDisabled(v('c', 4), false, l.remaining)).toBe(true);
    expect(leftRowDisabled(v('d', 3), false, l.remaining)).toBe(false);
  });

  it('counts the pending left selection, and never disables a row already selected', () => {
    const l = limits(10, [v('a', 3)], [v('p', 5)]);
    expect(l.remaining).toBe(2);
    expect(leftRowDisabled(v('p', 5), true, l.remaining)).toBe(false);
    expect(leftRowDisabled(v('q', 3), false, l.remaining)).toBe(true);
  });

  it('offers "select all" only when all shown rows fit beside the chosen ones', () => {
    expect(leftSelectAllHidden([v('c', 2), v('d', 1)], 10, 7)).toBe(false);
    expect(leftSelectAllHidden([v('c', 2), v('d', 2)], 10, 7)).toBe(true);
    expect(leftSelectAllHidden([v('c', 1)], 0, 0)).toBe(true);
  });
});

describe('ids after each fetch', () => {
  const stored: WatchedVar[] = [
    { ...v('Speed', 1, 3), watch: true },
    { ...v('Gone', 1, 4), watch: true },
    { ...v('Temp', 2, 9), watch: false },
  ];
  it('follow names into the new project; a name it no longer has keeps no id', () => {
    const out = remapIds(stored, [v('Temp', 2, 1), v('Speed', 1, 2), v('New', 1, 3)]);
    expect(out.map((x) => [x.name, x.id, x.watch])).toEqual([
      ['Speed', 2, true],
      ['Gone', undefined, true],
      ['Temp', 1, false],
    ]);
    expect('id' in out[1]).toBe(false);
    expect(watchedIds(out)).toEqual([2]);
  });

  it('register the watched ids in table order', () => {
    expect(watchedIds(stored)).toEqual([3, 4]);
  });
});

describe('stored watch lists', () => {
  beforeEach(() => localStorage.clear());

  it('keep the other DTUs\u2019 entries when one is rewritten', () => {
    writeEntry('CX1', { hxpTable: [{ ...v('a', 1, 1), watch: true }], refreshFrequency: 2 });
    writeEntry('CX2', { hxpTable: [], refreshFrequency: 5 });
    writeEntry('CX1', { hxpTable: [], refreshFrequency: 3 });
    expect(JSON.parse(localStorage.getItem('HxpVars')!)).toEqual({
      CX1: { hxpTable: [], refreshFrequency: 3 },
      CX2: { hxpTable: [], refreshFrequency: 5 },
    });
  });

  it('read a missing or damaged entry as an empty list at one second', () => {
    expect(readEntry('CX9')).toEqual({ hxpTable: [], refreshFrequency: 1 });
    localStorage.setItem('HxpVars', '{not json');
    expect(readEntry('CX1')).toEqual({ hxpTable: [], refreshFrequency: 1 });
    localStorage.setItem('HxpVars', JSON.stringify({ CX1: { hxpTable: 'x', refreshFrequency: 0 } }));
    expect(readEntry('CX1')).toEqual({ hxpTable: [], refreshFrequency: 1 });
  });

  it('take the editor\u2019s choice in its order, watched, and count an emptied frequency as 1', () => {
    const fetched = [v('a', 1, 1), v('b', 2, 2), v('c', 1, 3)];
    expect(chosenTable(['c', 'a', 'zz'], fetched)).toEqual([
      { ...fetched[2], watch: true },
      { ...fetched[0], watch: true },
    ]);
    expect([frequencyOf(null), frequencyOf(''), frequencyOf(0), frequencyOf(3), frequencyOf(2.7)]).toEqual([1, 1, 1, 3, 2]);
  });
});
