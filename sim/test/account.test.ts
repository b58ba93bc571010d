import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, type TestSim, type Json } from './helpers.ts';

let t: TestSim;
before(async () => {
  t = await startSim(11000);
});
after(async () => {
  await t?.stop();
});

describe('sessions', () => {
  test('without a session GET /cxs/user is an empty reply and other reads are 401', async () => {
    const me = await t.call('GET', '/cxs/user');
    assert.equal(me.status, 200);
    assert.equal(me.text, '');
    for (const p of ['/cxs/user/menus', '/cxs/ops/dtus', '/cxs/ctl/grps']) {
      const r = await t.call('GET', p, undefined, 'not-a-token');
      assert.equal(r.status, 401, p);
      assert.deepEqual(r.json, { ok: false, result: '401' });
    }
  });

  test('sign-in issues k-token; wrong password is 401 in status and envelope; unaudited is refused', async () => {
    const bad = await t.call('POST', '/cxs/sign-in', {
      ida: 'dwa',
      idp: 'phone',
      vid: t.sim.zt.address,
      ident: 'demo@corvex.local',
      token: 'wrong',
    });
    assert.equal(bad.status, 401);
    assert.deepEqual(bad.json, { ok: false, result: '401' });
    assert.equal(bad.headers.get('k-token'), null);

    const tok = await t.signIn('DEMO@corvex.local ', 'Corvex123!');
    const me = await t.call('GET', '/cxs/user', undefined, tok);
    assert.equal(me.json.uid, 2);
    assert.equal(me.json.email, 'demo@corvex.local');
    const menus = await t.call('GET', '/cxs/user/menus', undefined, tok);
    assert.equal(menus.json[0].path, '/cxs/ops/dtu');

    const waiting = await t.call('POST', '/cxs/sign-in', { ident: 'mehmet.ozturk@corvex.local', token: 'Corvex123!' });
    assert.deepEqual(waiting.json, { ok: false, result: 'NG_NOT_AUDITED' });
  });

  test('sign-out ends the session; an expired session is 401', async () => {
    const a = await t.signIn('demo@corvex.local', 'Corvex123!');
    assert.equal((await t.call('POST', '/cxs/sign-out', undefined, a)).json.ok, true);
    assert.equal((await t.call('GET', '/cxs/user', undefined, a)).text, '');

    const b = await t.signIn('demo@corvex.local', 'Corvex123!');
    await t.call('POST', '/__sim/sessions', { k: b, expire: true });
    assert.equal((await t.call('GET', '/cxs/ops/dtus', undefined, b)).status, 401);
  });

  test('an ageing session gets a renewed token; the old one works only for the grace period', async () => {
    const old = await t.signIn('demo@corvex.local', 'Corvex123!');
    await t.call('POST', '/__sim/sessions', { k: old, age_ms: 31 * 60_000 });
    const r = await t.call('GET', '/cxs/user', undefined, old);
    const fresh = r.headers.get('k-token');
    assert.ok(fresh && fresh !== old);
    // Later requests with the fresh token carry no further renewal.
    const r2 = await t.call('GET', '/cxs/user', undefined, fresh!);
    assert.equal(r2.json.uid, 2);
    assert.equal(r2.headers.get('k-token'), null);
    assert.equal((await t.call('GET', '/cxs/user', undefined, old)).json.uid, 2);
    const s = t.sim.regions[0].store.sessions.get(old)!;
    assert.ok(s.expiresAt - Date.now() <= 60_000);
  });

  test('the administrator reads the audit lists; an ordinary user gets 403', async () => {
    const admin = await t.signIn('admin@corvex.local', 'Admin123!');
    const user = await t.signIn('demo@corvex.local', 'Corvex123!');
    assert.equal((await t.call('GET', '/cxs/sys/usrs?audited=0&p=&k=', undefined, user)).status, 403);
    const waiting = await t.call('GET', '/cxs/sys/usrs?audited=0&p=&k=', undefined, admin);
    const row = waiting.json.find((x: Json) => x.name === 'Mehmet Öztürk');
    assert.ok(row);
    assert.equal((await t.call('PUT', `/cxs/sys/usrs/${row.uid}/audited`, undefined, admin)).json.ok, true);
    const approved = await t.call('GET', '/cxs/sys/usrs?audited=1&p=10&k=Öztürk', undefined, admin);
    assert.equal(approved.json[0].uid, row.uid);
    assert.ok(approved.json[0].audited_at);
    assert.equal((await t.call('POST', '/cxs/sign-in', { ident: 'mehmet.ozturk@corvex.local', token: 'Corvex123!' })).json.ok, true);
  });
});

describe('registration and password reset', () => {
  test('codes: wrong, expired, used account; a registered user waits for approval', async () => {
    const email = 'yeni.kullanici@corvex.local';
    assert.deepEqual((await t.call('POST', '/cxs/sign-captcha', { email: 'demo@corvex.local' })).json, { ok: false, result: 'NG_IDENT' });
    assert.equal((await t.call('POST', '/cxs/sign-captcha', { email })).json.ok, true);
    const code = (await t.call('GET', `/__sim/captcha?ident=${email}`)).json.code;
    assert.match(code, /^\d{5}$/);
    const body = { name: 'Yeni', corp: 'ACME', email, pass: 'secret1' };
    assert.deepEqual((await t.call('POST', '/cxs/sign-up', { ...body, gcode: '00000' })).json, { ok: false, result: 'NG_CAPTCHA' });
    assert.equal((await t.call('POST', '/cxs/sign-up', { ...body, gcode: code })).json.ok, true);
    assert.deepEqual((await t.call('POST', '/cxs/sign-in', { ident: email, token: 'secret1' })).json, {
      ok: false,
      result: 'NG_NOT_AUDITED',
    });
    // A second sign-up for the same address.
    await t.call('POST', '/cxs/sign-captcha', { email: 'other@corvex.local' });
    t.sim.regions[0].store.captchas.set(email, { code: '11111', purpose: 'sign', expiresAt: Date.now() + 60_000 });
    assert.deepEqual((await t.call('POST', '/cxs/sign-up', { ...body, gcode: '11111' })).json, { ok: false, result: 'used unique key' });
  });

  test('password reset with an expired and then a valid code', async () => {
    const email = 'emre.kaya@corvex.local';
    assert.deepEqual((await t.call('POST', '/cxs/pwd-captcha', { email: 'nobody@corvex.local' })).json, { ok: false, result: 'NG_IDENT' });
    await t.call('POST', '/cxs/pwd-captcha', { email });
    const code = (await t.call('GET', `/__sim/captcha?ident=${email}`)).json.code;
    t.sim.regions[0].store.captchas.get(email)!.expiresAt = Date.now() - 1;
    assert.deepEqual((await t.call('PUT', '/cxs/pass', { email, gcode: code, pass: 'Yeni123!' })).json, {
      ok: false,
      result: 'NG_EXPIRED',
    });
    await t.call('POST', '/cxs/pwd-captcha', { email });
    const code2 = (await t.call('GET', `/__sim/captcha?ident=${email}`)).json.code;
    assert.equal((await t.call('PUT', '/cxs/pass', { email, gcode: code2, pass: 'Yeni123!' })).json.ok, true);
    await t.signIn(email, 'Yeni123!');
  });
});

describe('paging', () => {
  test('the px header tells page, total and size; p=0 gives the whole list', async () => {
    const tok = await t.signIn('demo@corvex.local', 'Corvex123!');
    const first = await t.call('GET', '/cxs/ops/dtus?pp=0&ps=9&pk=k1&k=&sts=&grp=&lbl=', undefined, tok);
    const total = first.json.length && Number(first.headers.get('px')!.split(',')[1]);
    assert.equal(first.headers.get('px'), `0,${total},9`);
    assert.equal(first.json.length, 9);
    assert.ok(total > 27, 'several pages of DTU cards');
    const last = Math.floor((total - 1) / 9);
    const tail = await t.call('GET', `/cxs/ops/dtus?pp=${last}&ps=9&pk=k1`, undefined, tok);
    assert.equal(tail.json.length, total - last * 9);
    const pages = await Promise.all(
      Array.from({ length: last + 1 }, (_, p) => t.call('GET', `/cxs/ops/dtus?pp=${p}&ps=9`, undefined, tok)),
    );
    const dns = pages.flatMap((r) => r.json.map((d: Json) => d.dn));
    assert.equal(new Set(dns).size, total, 'pages neither overlap nor skip');

    const users = await t.call('GET', '/cxs/ctl/usrs?pp=1&ps=14&pk=u&k=', undefined, tok);
    assert.match(users.headers.get('px')!, /^1,\d+,14$/);
    const all = await t.call('GET', '/cxs/ctl/usrs?p=0', undefined, tok);
    assert.equal(all.headers.get('px'), null);
    assert.equal(all.json.length, Number(users.headers.get('px')!.split(',')[1]));
  });

  test('ownership filter and keyword of the DTU list', async () => {
    const tok = await t.signIn('demo@corvex.local', 'Corvex123!');
    const shared = await t.call('GET', '/cxs/ctl/dtus?pp=0&ps=50&o=false', undefined, tok);
    assert.ok(shared.json.length >= 4);
    assert.ok(shared.json.every((d: Json) => d.oid !== 2));
    assert.ok(!shared.json.some((d: Json) => d.name === 'Ayşe Özel'), 'a DTU in no shared group stays hidden');
    const own = await t.call('GET', '/cxs/ctl/dtus?pp=0&ps=50&o=true&k=苏州工厂', undefined, tok);
    assert.ok(own.json.length > 0);
    assert.ok(own.json.every((d: Json) => d.oid === 2 && d.gid === 2));
  });
});

describe('fault switches', () => {
  test('HTTP 500 for a number of matching requests, slow replies, then normal again', async () => {
    const tok = await t.signIn('demo@corvex.local', 'Corvex123!');
    await t.call('POST', '/__sim/faults', { fail500: 2, match: '/cxs/ctl/' });
    const codes = [];
    for (const p of ['/cxs/ctl/grps', '/cxs/user', '/cxs/ctl/grps', '/cxs/ctl/grps'])
      codes.push((await t.call('GET', p, undefined, tok)).status);
    assert.deepEqual(codes, [500, 200, 500, 200]);
    await t.call('POST', '/__sim/faults', { slow_ms: 400, match: '' });
    const t0 = Date.now();
    assert.equal((await t.call('GET', '/cxs/user', undefined, tok)).status, 200);
    assert.ok(Date.now() - t0 >= 400);
    assert.equal((await t.call('POST', '/__sim/faults', { dtu_ftp_rate: 2e6 })).json.dtu_ftp_rate, 2e6);
    await t.call('DELETE', '/__sim/faults');
    assert.deepEqual((await t.call('GET', '/__sim/faults')).json, {
      slow_ms: 0,
      fail500: 0,
      match: '',
      oss_rate: 0,
      dtu_ftp_rate: 0,
      hostile_vnc: false,
    });
  });

  test("the hostile VNC page takes every VNC page's place until cleared", async () => {
    const tok = await t.signIn('demo@corvex.local', 'Corvex123!');
    const vnc = async () => (await t.call('GET', `/cxs/ops/vnc/?dn=CX2401000000&k=${tok}&locale=en-US&t=1`)).text;
    assert.ok(!(await vnc()).includes('/__sim/probe'));
    await t.call('POST', '/__sim/faults', { hostile_vnc: true });
    assert.ok((await vnc()).includes('/__sim/probe'));
    const file = await t.call('GET', '/__sim/attachment?name=../keep.txt');
    assert.equal(file.headers.get('content-disposition'), 'attachment; filename=".._keep.txt"');
    await t.call('DELETE', '/__sim/faults');
    assert.ok(!(await vnc()).includes('/__sim/probe'));
  });
});
