import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installBackEnd, installServer } from '../test/fakes';
import { PHONE, prepareNetwork, readRemembered, rememberAccount } from './data';
import { percentOf } from '../updateHelp/data';
import { toast } from '../ui/feedback';

const KEY = `pwd:key:${__CORVEX_ENV__.APP_LOCALE}`;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(toast, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('China edition account', () => {
  it.each([
    ['13912345678', true],
    ['19900000000', true],
    ['12912345678', false],
    ['1391234567', false],
    ['139123456789', false],
    ['zhang.wei', false],
  ])('%s matches: %s', (ident, ok) => {
    expect(PHONE.test(ident)).toBe(ok);
  });
});

describe('remembered account', () => {
  // A stand-in for the back end's protection: anything but the clear text.
  const vault = {
    ProtectText: (p: unknown) => ({ data: `sealed:${btoa(String(p))}`, err: '' }),
    UnprotectText: (s: unknown) =>
      String(s).startsWith('sealed:') ? { data: atob(String(s).slice(7)), err: '' } : { data: null, err: 'NG_SEALED' },
  };

  it('keeps the password only protected and gives it back to fill the form', async () => {
    installBackEnd(vault);
    await rememberAccount({ ident: 'demo@corvex.local', token: 'Corvex123!' });
    const stored = localStorage.getItem(KEY)!;
    expect(stored).not.toContain('Corvex123!');
    expect(JSON.parse(stored).ident).toBe('demo@corvex.local');
    expect(await readRemembered()).toEqual({ ident: 'demo@corvex.local', token: 'Corvex123!' });
  });

  it('is emptied when the box is not ticked', async () => {
    installBackEnd(vault);
    await rememberAccount({ ident: 'demo@corvex.local', token: 'Corvex123!' });
    await rememberAccount(null);
    expect(localStorage.getItem(KEY)).toBe('');
    expect(await readRemembered()).toBeNull();
  });

  it('keeps only the account when the back end cannot protect the password', async () => {
    installBackEnd({ ProtectText: () => ({ data: null, err: 'NG_KEY' }) });
    await rememberAccount({ ident: 'demo@corvex.local', token: 'Corvex123!' });
    expect(localStorage.getItem(KEY)).not.toContain('Corvex123!');
    installBackEnd(vault);
    expect(await readRemembered()).toEqual({ ident: 'demo@corvex.local', token: '' });
  });

  it('fills no password from a text that does not open (another key, or clear text)', async () => {
    installBackEnd(vault);
    localStorage.setItem(KEY, JSON.stringify({ ident: 'a@b.c', token: 'Corvex123!' }));
    expect(await readRemembered()).toEqual({ ident: 'a@b.c', token: '' });
    localStorage.setItem(KEY, '{broken');
    expect(await readRemembered()).toBeNull();
  });
});

describe('network preparation', () => {
  it('installs the root, then leaves the old networks', async () => {
    const b = installBackEnd({ MakeZnRoot: () => ({ data: null, err: '' }), ResetUNet: () => ({ data: null, err: '' }) });
    installServer(() => ({ body: { world: 'aa', conf: 'Y29uZg==' } }));
    expect(await prepareNetwork()).toEqual({ data: null, err: '' });
    expect(b.calls.map((c) => c.method)).toEqual(['MakeZnRoot', 'ResetUNet']);
    expect(b.callsOf('MakeZnRoot')).toEqual([['aa', 'Y29uZg==']]);
  });

  it('stops at the first error', async () => {
    const b = installBackEnd({ MakeZnRoot: () => ({ data: null, err: 'NG_ZT_STS_OUT' }), ResetUNet: () => ({ data: null, err: '' }) });
    installServer(() => ({ body: { world: 'aa', conf: 'x' } }));
    expect((await prepareNetwork()).err).toBe('NG_ZT_STS_OUT');
    expect(b.callsOf('ResetUNet')).toEqual([]);
    installServer(() => ({ status: 500 }));
    expect((await prepareNetwork()).err).not.toBe('');
    expect(b.callsOf('MakeZnRoot')).toHaveLength(1);
  });
});

describe('update download progress', () => {
  it.each([
    [[3 * 1024 * 1024, 4 * 1024 * 1024], 75],
    [[4, 4], 0],
    [[0, 0], 0],
    [[1, 3], 33],
    ['nonsense', 0],
  ])('%o gives %i %%', (p, pct) => {
    expect(percentOf(p)).toBe(pct);
  });
});
