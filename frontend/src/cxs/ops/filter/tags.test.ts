import { describe, expect, it } from 'vitest';

import { tagGroups } from './tags';

describe('tag tree', () => {
  it('groups values by name in order of first appearance, each value once', () => {
    const groups = tagGroups({
      '3': ['Site:Istanbul', 'Line:Paint'],
      '1': ['Line:Packaging', 'Site:Berlin', 'Site:Istanbul', 'Floor:2:east'],
      '2': [],
    });
    // Object keys that are numbers come in ascending order: "1" first.
    expect(groups).toEqual([
      { name: 'Line', values: ['Packaging', 'Paint'] },
      { name: 'Site', values: ['Berlin', 'Istanbul'] },
      { name: 'Floor', values: ['2'] },
    ]);
  });

  it('is empty for no labels', () => {
    expect(tagGroups({})).toEqual([]);
    expect(tagGroups(undefined)).toEqual([]);
  });
});
