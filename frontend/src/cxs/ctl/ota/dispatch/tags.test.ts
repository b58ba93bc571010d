import { describe, expect, it } from 'vitest';

import { splitTag, tagGroups } from './tags';

describe('tags of the label map', () => {
  it('group values by name in order of first appearance, each value once', () => {
    expect(
      tagGroups({
        '1': ['Site:Istanbul', 'Line:Packaging'],
        '2': ['Site:Berlin', 'Site:Istanbul', 'Line:Packaging:extra'],
        '3': ['仓库:3', ''],
        '4': null as unknown as string[],
      }),
    ).toEqual([
      { name: 'Site', values: ['Istanbul', 'Berlin'] },
      { name: 'Line', values: ['Packaging'] },
      { name: '仓库', values: ['3'] },
    ]);
    expect(tagGroups(undefined)).toEqual([]);
  });

  it('split a tag text into its first two pieces', () => {
    expect(splitTag('a:b:c')).toEqual({ name: 'a', value: 'b' });
    expect(splitTag('plain')).toEqual({ name: 'plain', value: '' });
  });
});
