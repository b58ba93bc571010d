import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { env } from '../runtime';
import { applyLanguage, currentTable } from '../locales';
import { installBackEnd, installServer } from '../test/fakes';
import { loadAppData, pickRegion, regionLabels } from './appData';
import { ZtErrorContent, ztErrorKind } from './ztDialog';

const ack =
  (data: unknown, err = '') =>
  () => ({ data, err });

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('server region at start', () => {
  it('takes the labels of the profile and keeps a stored one that is still listed', () => {
    const labels = regionLabels('Europe|http://a|a:1,Asia|http://b|b:2');
    expect(labels).toEqual(['Europe', 'Asia']);
    expect(pickRegion('Asia', labels)).toBe('Asia');
    expect(pickRegion('Mars', labels)).toBe('Europe');
    expect(pickRegion(null, labels)).toBe('Europe');
  });

  it('replaces a label the profile no longer lists and selects it in the back end', async () => {
    env.CXS_ADDR = 'Europe|http://127.0.0.1:18080|127.0.0.1:12121,Asia|http://127.0.0.1:18090|127.0.0.1:12122';
    localStorage.setItem('cxs-addr', 'Atlantis');
    const b = installBackEnd({ SetCxsAddr: ack(null), GetAppLang: () => 'en-US', ZnVid: ack('', 'NG_NO_ZNC') });
    await loadAppData();
    expect(localStorage.getItem('cxs-addr')).toBe('Europe');
    expect(b.callsOf('SetCxsAddr')).toEqual([['Europe']]);
  });
});

describe('start-up data', () => {
  it('stops with empty data and the error when the ZeroTier check fails', async () => {
    installBackEnd({ SetCxsAddr: ack(null), GetAppLang: () => 'tr-TR', ZnVid: ack(null, 'zt_off') });
    const seen = installServer(() => ({ body: {} }));
    expect(await loadAppData()).toEqual({ data: {}, ztErr: 'zt_off' });
    expect(currentTable().code).toBe('tr-TR');
    expect(seen).toEqual([]);
  });

  it('builds the administrator menu locally and asks the server for anyone else', async () => {
    const app = { md5: 'a', new_md5: 'b', new_name: 'Ostrel/Corvex-2.0' };
    installBackEnd({ SetCxsAddr: ack(null), GetAppLang: () => 'en-US', ZnVid: ack('a1b2c3d4e5'), GetNewApp: ack(app) });
    let uid = 1;
    const seen = installServer((r) =>
      r.url.startsWith('/cxs/user/menus')
        ? { body: [{ path: '/cxs/ops/dtu', name: 'RTO Mgmt' }] }
        : { body: { uid, name: 'N', email: 'n@x.y' } },
    );
    const admin = await loadAppData();
    expect(admin.data).toEqual({
      user: { uid: 1, name: 'N', email: 'n@x.y' },
      menus: [{ path: '/top/audit', name: 'Audit management' }],
      vid: 'a1b2c3d4e5',
      app,
    });
    expect(seen.map((r) => r.url.split('?')[0])).toEqual(['/cxs/user']);
    uid = 2;
    const user = await loadAppData();
    expect(user.data.menus).toEqual([{ path: '/cxs/ops/dtu', name: 'RTO Mgmt' }]);
  });

  it('takes an empty reply, or a refused session, for nobody signed in without returning to the start', async () => {
    installBackEnd({ SetCxsAddr: ack(null), GetAppLang: () => 'en-US', ZnVid: ack('a1b2c3d4e5'), GetNewApp: ack(null, 'NG_OSS') });
    for (const reply of [{ body: '' }, { status: 401 }]) {
      installServer(() => reply);
      const r = await loadAppData();
      expect(r.data).toEqual({ vid: 'a1b2c3d4e5', app: undefined });
    }
  });

  it('shows a bound method missing from the back end as its error', async () => {
    installBackEnd({ SetCxsAddr: ack(null), GetAppLang: () => 'en-US' });
    const r = await loadAppData();
    expect(r.ztErr).toBe('unknown method ZnVid');
  });
});

describe('ZeroTier error dialog', () => {
  it.each([
    ['NG_NO_ZNC', 'missing'],
    ['NG_ZNC_TOKEN', 'token'],
    ['zt_off', 'stopped'],
    ['dial tcp: No connection could be made because the target machine actively refused it.', 'stopped'],
    ['Get "http://127.0.0.1:9993/status": dial tcp 127.0.0.1:9993: connect: connection refused', 'stopped'],
    ['', 'other'],
    ['NG_ZT_STS_OUT', 'other'],
  ])('%s is %s', (err, kind) => {
    expect(ztErrorKind(err)).toBe(kind);
  });
});

describe('ZeroTier token closed to this user', () => {
  it.each([
    ['en-US', 'this user may not read its access token', 'Run this command once in a terminal'],
    ['tr-TR', 'bu kullanıcı erişim anahtarını okuyamıyor', 'bir terminalde bir kez çalıştırın'],
    ['zh-CN', '当前用户无权读取它的访问令牌', '请在终端中运行一次下面的命令'],
  ])('%s: says so in plain words with the one command, and offers no download', (lang, what, how) => {
    applyLanguage(lang);
    const html = renderToStaticMarkup(createElement(ZtErrorContent, { err: 'NG_ZNC_TOKEN' }));
    const text = new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '';
    expect(text).toContain(what);
    expect(text).toContain(how);
    // The one command, as the user pastes it into a terminal.
    expect(text).toContain(
      'sudo install -m 600 -o "$(id -un)" -g "$(id -gn)" /var/lib/zerotier-one/authtoken.secret ~/.zeroTierOneAuthToken',
    );
    expect(html).not.toContain('cx-zt-download');
  });
});
