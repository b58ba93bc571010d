import { describe, expect, it } from 'vitest';

import { allBoxOf, pageCount, pageOf, ROW_H, settlePage, tickedOf, tickPage, visibleEntries, windowOf, withoutMembers } from './transfer';

const dtus = (n: number) => Array.from({ length: n }, (_, i) => ({ key: `CX${String(i).padStart(4, '0')}`, name: `Dtu ${i}` }));

describe('list box search', () => {
  const entries = [
    { key: 'CX01', name: 'Abc' },
    { key: 'XABY', name: 'Press' },
    { key: 'CX03', name: 'Oven' },
    { key: '7', name: 'Emre Kaya' },
  ];

  it('matches the name or the key without regard to case', () => {
    expect(visibleEntries(entries, 'ab').map((e) => e.key)).toEqual(['CX01', 'XABY']);
    expect(visibleEntries(entries, 'KAYA').map((e) => e.key)).toEqual(['7']);
    expect(visibleEntries(entries, '7').map((e) => e.key)).toEqual(['7']);
  });

  it('an empty search shows every entry', () => {
    expect(visibleEntries(entries, '')).toHaveLength(4);
    expect(visibleEntries(entries, '  ')).toHaveLength(4);
  });
});

describe('list box pages', () => {
  it('25 entries make 3 pages of 10, 10 and 5', () => {
    const v = dtus(25);
    expect(pageCount(v.length)).toBe(3);
    expect(pageOf(v, 3).map((e) => e.key)).toEqual(['CX0020', 'CX0021', 'CX0022', 'CX0023', 'CX0024']);
    expect(pageCount(0)).toBe(0);
  });

  it('steps back when the current page no longer exists, never below 1', () => {
    // Page 3 of 25 is moved away: 20 are left.
    expect(settlePage(3, pageCount(20))).toBe(2);
    expect(settlePage(2, pageCount(20))).toBe(2);
    expect(settlePage(3, pageCount(4))).toBe(1);
    expect(settlePage(1, 0)).toBe(1);
  });
});

describe('"All" box of a page', () => {
  const page = ['a', 'b', 'c'];

  it.each([
    [[], { checked: false, indeterminate: false, disabled: false }],
    [['a'], { checked: false, indeterminate: true, disabled: false }],
    [['a', 'b', 'c'], { checked: true, indeterminate: false, disabled: false }],
    [['x'], { checked: false, indeterminate: false, disabled: false }],
  ])('with ticks %j', (ticks, want) => {
    expect(allBoxOf(page, new Set(ticks))).toEqual(want);
  });

  it('is unticked and disabled on an empty page', () => {
    expect(allBoxOf([], new Set(['a']))).toEqual({ checked: false, indeterminate: false, disabled: true });
  });

  it('ticks or unticks the page and keeps the ticks of other pages', () => {
    const other = new Set(['z']);
    const on = tickPage(other, page, true);
    expect([...on].sort()).toEqual(['a', 'b', 'c', 'z']);
    expect(other.size).toBe(1);
    expect([...tickPage(on, page, false)]).toEqual(['z']);
  });

  it('a move sends only ticked keys that are still listed', () => {
    expect(tickedOf(dtus(3), new Set(['CX0001', 'GONE']))).toEqual(['CX0001']);
  });
});

describe('user list of a group', () => {
  it('leaves out users already in the group', () => {
    const all = [
      { uid: 3, name: 'Ayşe' },
      { uid: 4, name: 'Emre' },
      { uid: 5, name: 'Wang' },
    ];
    expect(withoutMembers(all, [{ uid: 4 }]).map((u) => u.uid)).toEqual([3, 5]);
    expect(withoutMembers(all, [])).toHaveLength(3);
  });
});

describe('rows drawn in an unpaged box', () => {
  it('are those in the scrolled view and a few around it, within the list', () => {
    expect(windowOf(5, 0)).toEqual({ start: 0, end: 5 });
    const top = windowOf(3000, 0);
    expect(top.start).toBe(0);
    expect(top.end).toBeGreaterThanOrEqual(Math.ceil(400 / ROW_H));
    expect(top.end).toBeLessThan(40);
    const mid = windowOf(3000, 1000 * ROW_H);
    expect(mid.start).toBeLessThanOrEqual(1000);
    expect(mid.end).toBeGreaterThan(1000 + Math.floor(400 / ROW_H));
    expect(mid.end - mid.start).toBeLessThan(40);
    const end = windowOf(3000, 3000 * ROW_H);
    expect(end.end).toBe(3000);
    // A list that shrank under a deep scroll position draws its last rows.
    expect(windowOf(10, 5000 * ROW_H)).toEqual({ start: 0, end: 10 });
    const shrunk = windowOf(100, 5000 * ROW_H);
    expect(shrunk.end).toBe(100);
    expect(shrunk.start).toBeLessThanOrEqual(100 - Math.ceil(400 / ROW_H));
  });
});
