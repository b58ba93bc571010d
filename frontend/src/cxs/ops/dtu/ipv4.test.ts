import { describe, expect, it } from 'vitest';

import { boxesOf, cleanBox, isIpv4, isNextKey, joinBoxes, nextBox, pastedBoxes } from './ipv4';

describe('IPv4 check', () => {
  it.each([
    ['192.168.1.10', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['256.1.1.1', false],
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['1..3.4', false],
    ['1.2.3.-4', false],
    ['1.2.3.4 ', false],
    ['a.b.c.d', false],
    ['', false],
  ])('%s -> %s', (text, ok) => {
    expect(isIpv4(text)).toBe(ok);
  });
});

describe('address boxes', () => {
  it('show an empty value as 0.0.0.0 and join the box texts with dots', () => {
    expect(boxesOf('')).toEqual(['0', '0', '0', '0']);
    expect(boxesOf(undefined)).toEqual(['0', '0', '0', '0']);
    expect(boxesOf('10.1..')).toEqual(['10', '1', '', '']);
    expect(joinBoxes(['10', '1', '', '7'])).toBe('10.1..7');
  });

  it.each([
    ['12', '1', '12'],
    ['1a2', '1', '12'],
    ['2555', '25', '255'],
    ['256', '25', '25'],
    ['', '7', ''],
  ])('a box typed %s after %s keeps %s', (next, prev, kept) => {
    expect(cleanBox(next, prev)).toBe(kept);
  });

  it('take a whole pasted address into all four boxes, and nothing else', () => {
    expect(pastedBoxes(' 192.168.0.7 ')).toEqual(['192', '168', '0', '7']);
    expect(pastedBoxes('192.168.0.300')).toBeNull();
    expect(pastedBoxes('192.168.0')).toBeNull();
  });

  it('move on with ".", "。" or Enter, from the fourth back to the first', () => {
    expect(['.', '。', 'Enter', '1', 'Tab'].map(isNextKey)).toEqual([true, true, true, false, false]);
    expect([0, 1, 2, 3].map(nextBox)).toEqual([1, 2, 3, 0]);
  });
});
