import { describe, expect, it } from 'vitest';

import { pagerButtons, parsePx } from './paging';

describe('pager buttons from the px header', () => {
  it.each([
    ['1,42,14', { up: true, down: true }],
    ['0,10,14', { up: false, down: false }],
    ['2,35,14', { up: true, down: false }],
    ['0,15,14', { up: false, down: true }],
    ['1,28,14', { up: true, down: false }],
  ])('%s', (px, buttons) => {
    expect(pagerButtons(parsePx(px))).toEqual(buttons);
  });

  it('are both disabled before the first reply or for a broken header', () => {
    expect(pagerButtons(null)).toEqual({ up: false, down: false });
    expect(parsePx('1,2')).toBeNull();
    expect(parsePx('a,b,c')).toBeNull();
  });
});
