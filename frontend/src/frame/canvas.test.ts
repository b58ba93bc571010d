import { describe, expect, it } from 'vitest';

import { nextSize, parseStoredSize, scaleOf } from './canvas';

describe('window shape', () => {
  const prev = { w: 1600, h: 900 };
  it.each([
    ['a horizontal drag by 200 px drags the height along', { w: 1800, h: 900 }, { w: 1800, h: 1012 }],
    ['a vertical drag to 1000 px drags the width along', { w: 1600, h: 1000 }, { w: 1777, h: 1000 }],
    ['a drag on both edges follows the width', { w: 1700, h: 1000 }, { w: 1700, h: 956 }],
  ])('%s', (_, read, size) => {
    expect(nextSize(prev, read, false)).toEqual({ record: size, setTo: size });
  });

  it.each([[{ w: 1601, h: 900 }], [{ w: 1599, h: 901 }], [{ w: 1600, h: 899 }]])('leaves a change of 1 px alone (%o)', (read) => {
    expect(nextSize(prev, read, false)).toEqual({ record: read });
  });

  it('takes the size as it is at first and while maximised', () => {
    expect(nextSize(null, { w: 1440, h: 779 }, false)).toEqual({ record: { w: 1440, h: 779 } });
    expect(nextSize(prev, { w: 1920, h: 1040 }, true)).toEqual({ record: { w: 1920, h: 1040 } });
  });
});

describe('canvas scale', () => {
  it('is 1907/1920 both ways when maximised on a 1920 px screen', () => {
    expect(scaleOf({ w: 1920, h: 1040 }, true, false)).toEqual({ x: 1907 / 1920, y: 1907 / 1920 });
  });
  it('follows width and height of a normal window', () => {
    expect(scaleOf({ w: 1600, h: 900 }, false, false)).toEqual({ x: 1600 / 1920, y: 900 / 1080 });
  });
  it('is 1 on the development host', () => {
    expect(scaleOf({ w: 1600, h: 900 }, true, true)).toEqual({ x: 1, y: 1 });
  });
});

describe('stored window size', () => {
  it.each([
    ['[1600,900]', { w: 1600, h: 900 }],
    ['[1600]', null],
    ['{"w":1}', null],
    ['nonsense', null],
    [null, null],
  ])('%s', (text, size) => {
    expect(parseStoredSize(text)).toEqual(size);
  });
});
