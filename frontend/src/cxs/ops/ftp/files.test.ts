import { describe, expect, it } from 'vitest';

import { atTop, formatBytes, iconKind, percent, withSizes } from './files';

describe('size text', () => {
  it.each<[number | undefined, string | undefined, string]>([
    [1536, 'file', '2 K'],
    [0, 'file', '0 B'],
    [4096, 'folder', ''],
    [undefined, 'file', ''],
    [1, 'file', '1 B'],
    [1023, 'file', '1023 B'],
    [1024, 'file', '1 K'],
    [1048576, 'file', '1 M'],
    [1024 ** 3 * 5, 'file', '5 G'],
    [1024 ** 4, 'file', '1 T'],
    [1024 ** 8 * 3, 'file', '3 Y'],
    [1024 ** 9, 'file', '1024 Y'],
  ])('%s bytes of a %s -> "%s"', (size, type, text) => {
    expect(formatBytes(size, type)).toBe(text);
  });
});

describe('listing sizes', () => {
  it('read a file listed without a size as empty, and leave folders without one', () => {
    const out = withSizes([
      { name: 'empty.dat', type: 'file' },
      { name: 'logs', type: 'folder' },
      { name: 'a.bin', type: 'file', size: 7 },
    ]);
    expect(out.map((f) => formatBytes(f.size, f.type))).toEqual(['0 B', '', '7 B']);
    expect(withSizes(null)).toEqual([]);
  });
});

describe('icon of an entry', () => {
  it.each([
    [{ type: 'folder', ext: '.exe' }, 'folder'],
    [{ type: 'file', ext: '.exe' }, 'program'],
    [{ type: 'file', ext: '.sh' }, 'program'],
    [{ type: 'file', ext: '.doc' }, 'word'],
    [{ type: 'file', ext: '.xls' }, 'sheet'],
    [{ type: 'file', ext: '.ppt' }, 'slides'],
    [{ type: 'file', ext: '.PDF' }, 'pdf'],
    [{ type: 'file', ext: '.txt' }, 'text'],
    [{ type: 'file', ext: '.7z' }, 'archive'],
    [{ type: 'file', ext: '.tiff' }, 'picture'],
    [{ type: 'file', ext: '.ogg' }, 'sound'],
    [{ type: 'file', ext: '.mkv' }, 'video'],
    [{ type: 'file', ext: '.cs' }, 'code'],
    [{ type: 'file', ext: '.propkg' }, 'unknown'],
    [{ type: 'file', ext: '' }, 'unknown'],
    [{ type: 'link' }, 'unknown'],
  ])('%o -> %s', (f, kind) => {
    expect(iconKind(f)).toBe(kind);
  });
});

describe('path and progress', () => {
  it('knows the top of the file system', () => {
    expect([atTop(''), atTop('/'), atTop('/logs'), atTop(undefined)]).toEqual([true, true, false, true]);
  });
  it('writes progress with two decimals', () => {
    expect(percent(1, 3)).toBe('33.33%');
    expect(percent(10, 10)).toBe('100.00%');
    expect(percent(0, 0)).toBe('0.00%');
  });
});
