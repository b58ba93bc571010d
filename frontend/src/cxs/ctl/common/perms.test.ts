import { describe, expect, it } from 'vitest';

import { hasSection, PERMISSION_SECTIONS, withPermission, withSection } from './perms';

const [remote, file] = PERMISSION_SECTIONS;

describe('permission sections', () => {
  it('list the remote permissions, then the file permissions', () => {
    expect(remote.key).toBe('remote');
    expect(remote.items.map((i) => i.id)).toEqual([
      'cxs:ops:vnc_r',
      'cxs:ops:vnc_rw',
      'cxs:ops:vpn',
      'cxs:ops:ftp',
      'cxs:ops:watch',
      'cxs:ops:vnc_app',
    ]);
    expect(file.key).toBe('file');
    expect(file.items.map((i) => i.id)).toEqual(['cxs:ops:dpj', 'cxs:ops:dpcfg']);
  });

  it('a section\'s "All" is ticked only when every one of its permissions is held', () => {
    expect(hasSection(['cxs:ops:dpj', 'cxs:ops:dpcfg', 'cxs:ops:vpn'], file)).toBe(true);
    expect(hasSection(['cxs:ops:dpj'], file)).toBe(false);
    expect(hasSection([], file)).toBe(false);
  });
});

describe('the new list a change sends', () => {
  it('ticking "All" of a section adds its permissions once each to what is held', () => {
    expect(withSection(['cxs:ops:vpn'], file, true)).toEqual(['cxs:ops:vpn', 'cxs:ops:dpj', 'cxs:ops:dpcfg']);
    expect(withSection(['cxs:ops:dpj', 'cxs:ops:vpn'], file, true)).toEqual(['cxs:ops:dpj', 'cxs:ops:vpn', 'cxs:ops:dpcfg']);
  });

  it('unticking "All" removes only that section\'s permissions', () => {
    expect(withSection(['cxs:ops:vpn', 'cxs:ops:dpj', 'cxs:ops:dpcfg'], file, false)).toEqual(['cxs:ops:vpn']);
    expect(withSection(['cxs:ops:vpn', 'cxs:ops:ftp', 'cxs:ops:dpj'], remote, false)).toEqual(['cxs:ops:dpj']);
  });

  it('ticking one permission adds it once; unticking removes it', () => {
    expect(withPermission(['cxs:ops:vpn'], 'cxs:ops:ftp', true)).toEqual(['cxs:ops:vpn', 'cxs:ops:ftp']);
    expect(withPermission(['cxs:ops:vpn'], 'cxs:ops:vpn', true)).toEqual(['cxs:ops:vpn']);
    expect(withPermission(['cxs:ops:vpn', 'cxs:ops:ftp'], 'cxs:ops:vpn', false)).toEqual(['cxs:ops:ftp']);
  });
});
