import { describe, expect, it } from 'vitest';

import { addTag, knownTags, matching, splitTag, suggestionsOf, tagsOf, tagText } from './labels';

describe('tag texts', () => {
  it.each([
    ['line:A', { name: 'line', value: 'A' }],
    ['url:http://x', { name: 'url', value: 'http' }],
    ['a:b:c', { name: 'a', value: 'b' }],
    ['plain', { name: 'plain', value: '' }],
    [':v', { name: '', value: 'v' }],
  ])('%s splits into its first two pieces', (text, pair) => {
    expect(splitTag(text)).toEqual(pair);
  });

  it('a DTU starts with the tags of its xid, whether the key is a number or a text', () => {
    const map = { '17': ['line:A', 'site:Izmir'], x9: ['k:v'] };
    expect(tagsOf(map, 17)).toEqual([
      { name: 'line', value: 'A' },
      { name: 'site', value: 'Izmir' },
    ]);
    expect(tagsOf(map, 'x9').map(tagText)).toEqual(['k:v']);
    expect(tagsOf(map, 18)).toEqual([]);
    expect(tagsOf(map, undefined)).toEqual([]);
    expect(tagsOf(undefined, 17)).toEqual([]);
  });
});

describe('label map', () => {
  const map = { a: ['line:A', 'site:Izmir', 'line:B'], b: ['line:A', 'site:Ankara', 'owner:me'], c: [] };

  it("the known tags are the union of every DTU's list, each once, in order of first appearance", () => {
    expect(knownTags(map)).toEqual(['line:A', 'site:Izmir', 'line:B', 'site:Ankara', 'owner:me']);
    expect(knownTags(undefined)).toEqual([]);
  });

  it('suggests distinct names, and per name its distinct values, in order of first appearance', () => {
    const s = suggestionsOf(map);
    expect(s.names).toEqual(['line', 'site', 'owner']);
    expect(s.values.get('line')).toEqual(['A', 'B']);
    expect(s.values.get('site')).toEqual(['Izmir', 'Ankara']);
    expect(s.values.get('nope')).toBeUndefined();
  });

  it('offers the suggestions that contain what was typed', () => {
    expect(matching(['line', 'site', 'pipeline'], 'line')).toEqual(['line', 'pipeline']);
    expect(matching(['line', 'site'], '')).toEqual(['line', 'site']);
  });
});

describe('adding a tag', () => {
  const list = [{ name: 'line', value: 'A' }];

  it.each([
    ['', 'A', 'required'],
    ['line', '', 'required'],
    ['  ', 'A', 'required'],
    ['line', 'A', 'repeated'],
    [' line ', 'A ', 'repeated'],
  ])('(%j, %j) warns %s and leaves the list unchanged', (name, value, warn) => {
    const r = addTag(list, name, value);
    expect(r.warn).toBe(warn);
    expect(r.list).toBe(list);
  });

  it('appends a new pair at the end; the same name with another value is a new pair', () => {
    const r = addTag(list, 'line', 'B');
    expect(r.warn).toBeUndefined();
    expect(r.list).toEqual([
      { name: 'line', value: 'A' },
      { name: 'line', value: 'B' },
    ]);
    expect(list).toHaveLength(1);
  });
});
