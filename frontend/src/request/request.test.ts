import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { applyLanguage } from '../locales';
import { toast } from '../ui/feedback';
import { nav } from '../ui/location';
import { installBackEnd, installServer, type FakeBackEnd } from '../test/fakes';
import { onPaging } from './paging';
import { request } from './request';

let backEnd: FakeBackEnd;
let errors: string[];
let reloads: number;

beforeAll(() => applyLanguage('en-US'));
beforeEach(() => {
  localStorage.clear();
  backEnd = installBackEnd();
  errors = [];
  reloads = 0;
  vi.spyOn(toast, 'error').mockImplementation((text) => void errors.push(text));
  vi.spyOn(nav, 'reloadToStart').mockImplementation(() => void reloads++);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('outgoing requests', () => {
  it('break GET caches before the query and trim query texts one level deep', async () => {
    const seen = installServer(() => ({ body: [] }));
    await request.get('/cxs/ctl/dtus', { k: '  pump ', pp: 0, nested: { a: ' x ' } });
    await request.get('/cxs/ops/log?x=1');
    const first = new URL(seen[0].url, 'http://h');
    expect(seen[0].url).toMatch(/^\/cxs\/ctl\/dtus\?_=0\.\d+&k=pump&pp=0&nested=/);
    expect(first.searchParams.get('nested')).toBe('{"a":" x "}');
    expect(seen[1].url).toMatch(/^\/cxs\/ops\/log\?x=1&_=0\.\d+$/);
  });

  it('trim the body of writes but not of DELETE, and leave write paths alone', async () => {
    const seen = installServer(() => ({ body: { ok: true } }));
    await request.put('/cxs/user/name', { name: '  Ayşe  ', n: 3 });
    await request.delete('/cxs/ctl/dtus', { dn: ' CX1 ' });
    expect(seen[0].url).toBe('/cxs/user/name');
    expect(seen[0].body).toEqual({ name: 'Ayşe', n: 3 });
    expect(seen[1].body).toEqual({ dn: ' CX1 ' });
  });

  it('carry the stored token and hand it to the back end', async () => {
    const seen = installServer(() => ({ body: { ok: true } }));
    await request.post('/cxs/sign-out');
    expect(seen[0].headers['k-token']).toBeUndefined();
    localStorage.setItem('k-token', 'tok-1');
    await request.post('/cxs/sign-out');
    await Promise.resolve();
    expect(seen[1].headers['k-token']).toBe('tok-1');
    expect(backEnd.callsOf('PutSid')).toEqual([['tok-1']]);
  });
});

describe('replies', () => {
  it('pass data and any body without a literal ok false through', async () => {
    installServer((r) => (r.url.startsWith('/cxs/list') ? { body: [{ id: 1 }] } : { body: { ok: 'no', x: 1 } }));
    expect(await request.get('/cxs/list')).toEqual([{ id: 1 }]);
    expect(await request.put('/cxs/x')).toEqual({ ok: 'no', x: 1 });
  });

  it('give named codes to the caller without a toast', async () => {
    installServer(() => ({ body: { ok: false, result: 'NG_DUP' } }));
    expect(await request.post('/cxs/ctl/grps', { name: 'a' })).toEqual({ ok: false, result: 'NG_DUP' });
    expect(await request.get('/cxs/ctl/grps')).toEqual({ ok: false, result: 'NG_DUP' });
    expect(errors).toEqual([]);
  });

  it.each([
    ['PUT', 500, { ok: false }, 'System error: System error, please try again later or contact the administrator, thank you!'],
    ['GET', 500, undefined, 'System error: System error, please try again later or contact the administrator, thank you!'],
    ['GET', 403, undefined, 'System error: No access, please contact the administrator!'],
    ['POST', 504, { ok: false }, 'System error: System not ready, please try again later or contact the administrator, thank you!'],
    ['DELETE', 413, { ok: false }, 'System error: File too large, please confirm and retry, thank you!'],
  ])('report a known HTTP status on %s %i themselves', async (method, status, answer, toastText) => {
    installServer(() => ({ status, body: { ok: false, result: String(status) } }));
    const call = { GET: request.get, PUT: request.put, POST: request.post, DELETE: request.delete }[method]!;
    expect(await call('/cxs/thing')).toEqual(answer);
    expect(errors).toEqual([toastText]);
    expect(reloads).toBe(0);
  });

  it('map a known code inside an envelope like the status', async () => {
    installServer(() => ({ body: { ok: false, result: '409' } }));
    expect(await request.post('/cxs/ctl/usrs')).toEqual({ ok: false });
    expect(errors).toEqual(['System error: Data already exists, please confirm and resubmit, thank you!']);
  });

  it('treat no reply at all as 503', async () => {
    installServer(() => 'no-reply');
    expect(await request.get('/cxs/user/menus')).toBeUndefined();
    expect(errors[0]).toContain('System not ready');
  });

  it('return to the start on 401, except for the sign-in itself', async () => {
    installServer((r) => (r.url === '/cxs/sign-in' ? { status: 401, body: { ok: false, result: '401' } } : { status: 401 }));
    expect(await request.post('/cxs/sign-in', { ident: 'a@b.c', token: 'x' })).toEqual({ ok: false, result: '401' });
    expect(reloads).toBe(0);
    expect(await request.get('/cxs/ctl/dtus')).toEqual({ ok: false });
    expect(await request.put('/cxs/user/pass', { pass: 'x' })).toEqual({ ok: false });
    expect(reloads).toBe(2);
    expect(errors).toEqual([]);
  });

  it('also for a 401 inside an envelope, and not at start when asked', async () => {
    installServer((r) => (r.url.startsWith('/cxs/sign-in') ? { body: { ok: false, result: '401' } } : { status: 401 }));
    expect(await request.post('/cxs/sign-in')).toEqual({ ok: false, result: '401' });
    expect(await request.get('/cxs/user', undefined, { unauthorizedAsEmpty: true })).toBeUndefined();
    expect(reloads).toBe(0);
  });

  it('keep a renewed token and hand it over', async () => {
    installServer(() => ({ body: { ok: true }, headers: { 'k-token': 'renewed' } }));
    await request.post('/cxs/sign-in', {});
    await Promise.resolve();
    expect(localStorage.getItem('k-token')).toBe('renewed');
    expect(backEnd.callsOf('PutSid')).toContainEqual(['renewed']);
  });

  it('raise the paging event of the list that asked, and only with a key', async () => {
    installServer(() => ({ body: [], headers: { px: '1,42,14' } }));
    const got: string[] = [];
    const other: string[] = [];
    const stop = onPaging('list-a', (px) => got.push(px));
    const stop2 = onPaging('list-b', (px) => other.push(px));
    await request.get('/cxs/ctl/dtus', { pp: 1, ps: 14, pk: 'list-a' });
    await request.get('/cxs/ctl/dtus', { pp: 1, ps: 14 });
    stop();
    stop2();
    expect(got).toEqual(['1,42,14']);
    expect(other).toEqual([]);
  });
});
