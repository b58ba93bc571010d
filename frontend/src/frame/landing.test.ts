import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { applyLanguage } from '../locales';
import { installBackEnd, installServer } from '../test/fakes';
import { toast } from '../ui/feedback';
import { nav } from '../ui/location';
import { adminMenus, loadAppData } from '../startup/appData';
import { computeLanding } from './landing';
import { menuLabel } from './nav';

// The toasts are recorded, not drawn: a drawn one would render after the
// test's document is gone.
vi.mock('../ui/feedback', async (original) => ({
  ...(await original<typeof import('../ui/feedback')>()),
  toast: { success: vi.fn(), error: vi.fn(), warning: vi.fn() },
}));

const ack =
  (data: unknown, err = '') =>
  () => ({ data, err });
let reloads = 0;

beforeEach(() => {
  localStorage.clear();
  reloads = 0;
  vi.mocked(toast.error).mockClear();
  vi.spyOn(nav, 'reloadToStart').mockImplementation(() => void reloads++);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  applyLanguage('zh-CN');
});

describe('a refused session during the start', () => {
  it('on the menu request lands on the login page once instead of reloading again and again', async () => {
    installBackEnd({ SetCxsAddr: ack(null), GetAppLang: () => 'en-US', ZnVid: ack('a1b2c3d4e5'), GetNewApp: ack(null) });
    const seen = installServer((r) => {
      if (r.url.startsWith('/cxs/user/menus')) return { status: 401, body: { ok: false, result: '401' } };
      if (r.url.startsWith('/cxs/unet/')) return { status: 401, body: { ok: false, result: '401' } };
      return { body: { uid: 2, name: 'Demo' } };
    });
    const start = await loadAppData();
    expect(start.data.menus).toEqual([]);
    const landing = await computeLanding(start.data);
    expect(landing.path).toBe('/login');
    expect(reloads).toBe(0);
    expect(seen.map((r) => `${r.method} ${r.url.split('?')[0]}`)).toEqual([
      'GET /cxs/user',
      'GET /cxs/user/menus',
      'POST /cxs/unet/a1b2c3d4e5',
    ]);
  });

  it('on the network binding lands on the login page without reloading', async () => {
    installBackEnd({ ZnVid: ack('a1b2c3d4e5') });
    installServer(() => ({ status: 401 }));
    const landing = await computeLanding({ user: { uid: 2, name: 'Demo' }, menus: [{ path: '/cxs/ctl/dtu', name: 'x' }] });
    expect(landing).toEqual({ path: '/login', auth: { admin: false, user: true } });
    expect(reloads).toBe(0);
    expect(toast.error).toHaveBeenCalledWith(expect.stringContaining('401'));
  });

  it('a bound network lands on the first menu', async () => {
    installBackEnd({ ZnVid: ack('a1b2c3d4e5') });
    installServer(() => ({ body: { ok: true } }));
    const landing = await computeLanding({ user: { uid: 2, name: 'Demo' }, menus: [{ path: '/cxs/ctl/dtu', name: 'x' }] });
    expect(landing.path).toBe('/cxs/ctl/dtu');
  });
});

describe('navigation labels', () => {
  it("the administrator's entry follows a language switch", () => {
    applyLanguage('en-US');
    const [entry] = adminMenus();
    expect(menuLabel(entry)).toBe('Audit management');
    applyLanguage('zh-CN');
    expect(menuLabel(entry)).toBe('审核管理');
    applyLanguage('tr-TR');
    expect(menuLabel(entry)).toBe('Onay Yönetimi');
  });

  it("a server entry shows its row's label, or its own name without a row", () => {
    applyLanguage('en-US');
    expect(menuLabel({ path: '/cxs/ctl/grp', name: 'whatever' })).toBe('Group Mgmt');
    expect(menuLabel({ path: '/cxs/unknown', name: 'Own name' })).toBe('Own name');
  });
});
