// Account, session and audit endpoints.
import crypto from 'node:crypto';
import { HttpError, sendJson, type Router } from '../http.ts';
import { need, needAdmin, ng, ok, openSession, sessionOf, str, matches, iso } from './api.ts';
import { checkPassword, hashPassword, type User } from './store.ts';
import type { Region } from './server.ts';

const MENUS = [
  { path: '/cxs/ops/dtu', name: 'RTO Mgmt' },
  { path: '/cxs/ctl/dtu', name: 'Device Mgmt' },
  { path: '/cxs/ctl/usr', name: 'User Mgmt' },
  { path: '/cxs/ctl/grp', name: 'Group Mgmt' },
  { path: '/cxs/ctl/ota', name: 'File Mgmt' },
  { path: '/cxs/ops/log', name: 'Logs' },
];

const WXA_TTL_MS = 5 * 60_000;

export function userRecord(u: User) {
  return { uid: u.uid, name: u.name, phone: u.phone, email: u.email, corp: u.corp, created_at: iso(u.createdAt) };
}

export function registerAccount(r: Router, g: Region) {
  const s = g.store;

  r.get('/cxs/user', (ctx) => {
    const c = sessionOf(s, ctx);
    if (!c) {
      // Nobody signed in: an empty reply, not an error.
      ctx.res.writeHead(200, { ...ctx.extra, 'Content-Length': '0' });
      ctx.res.end();
      return;
    }
    return userRecord(c.user);
  });

  r.get('/cxs/user/menus', (ctx) => {
    const { user } = need(s, ctx);
    return user.uid === 1 ? [{ path: '/top/audit', name: 'Audit management' }] : MENUS.map((m) => ({ ...m, subs: [] }));
  });

  r.post('/cxs/unet/:vid', (ctx) => {
    const { sess } = need(s, ctx);
    const vid = ctx.params.vid;
    if (!/^[0-9a-f]{10}$/.test(vid)) return ng('NG_PARAM');
    sess.vid = vid;
    return ok();
  });

  r.post('/cxs/sign-in', (ctx) => {
    const b = ctx.json();
    const user = s.userByIdent(str(b.ident, 200));
    const pass = typeof b.token === 'string' ? b.token : '';
    if (!user || !user.passHash || !checkPassword(pass, user.passHash)) {
      sendJson(ctx, ng('401'), 401);
      return;
    }
    if (!user.audited) return ng('NG_NOT_AUDITED');
    const vid = str(b.vid, 20);
    const sess = openSession(s, user.uid, str(b.ida, 10) || 'dwa', /^[0-9a-f]{10}$/.test(vid) ? vid : '');
    ctx.extra['k-token'] = sess.token;
    return ok({ uid: user.uid, name: user.name });
  });

  r.get('/cxs/wxa-sign-qr', () => {
    pruneWxa(g);
    const code = crypto.randomBytes(9).toString('base64url');
    s.wxa.set(code, { code, createdAt: Date.now() });
    return { qr: qrPicture(code), code };
  });

  r.post('/cxs/wxa-code-in/:code', (ctx) => {
    pruneWxa(g);
    const t = s.wxa.get(ctx.params.code);
    if (!t) return ng('NG_EXPIRED');
    if (!t.uid) return ok('');
    s.wxa.delete(t.code);
    const vid = ctx.query.get('vid') ?? '';
    const sess = openSession(s, t.uid, 'dwa', /^[0-9a-f]{10}$/.test(vid) ? vid : '');
    ctx.extra['k-token'] = sess.token;
    return ok('confirmed');
  });

  r.get('/cxs/ctl/root', (ctx) => {
    need(s, ctx);
    return { world: g.world.root.world, conf: g.world.root.conf.toString('base64') };
  });

  r.post('/cxs/sign-out', (ctx) => {
    const { sess } = need(s, ctx);
    s.sessions.delete(sess.token);
    return ok();
  });

  r.post('/cxs/release-vpn', (ctx) => {
    const { user } = need(s, ctx);
    g.nets.releaseAllOf(user.uid);
    return ok();
  });

  const captcha = (purpose: 'sign' | 'pwd') => (ctx: Parameters<Parameters<Router['post']>[1]>[0]) => {
    const ident = str(ctx.json().email, 200).toLowerCase();
    if (!validIdent(ident)) return ng('NG_PARAM');
    const exists = !!s.userByIdent(ident);
    if (purpose === 'sign' && exists) return ng('NG_IDENT');
    if (purpose === 'pwd' && !exists) return ng('NG_IDENT');
    const code = String(crypto.randomInt(10000, 100000));
    s.captchas.set(ident, { code, purpose, expiresAt: Date.now() + s.timing.captchaTtlMs });
    console.log(`[sim] ${g.name}: verification code for ${ident} is ${code}`);
    return ok();
  };
  r.post('/cxs/sign-captcha', captcha('sign'));
  r.post('/cxs/pwd-captcha', captcha('pwd'));

  const checkCode = (ident: string, gcode: string, purpose: 'sign' | 'pwd'): string => {
    const c = s.captchas.get(ident);
    if (!c || c.purpose !== purpose || c.code !== gcode) return 'NG_CAPTCHA';
    if (c.expiresAt <= Date.now()) return 'NG_EXPIRED';
    return '';
  };

  r.post('/cxs/sign-up', (ctx) => {
    const b = ctx.json();
    const ident = str(b.email, 200).toLowerCase();
    const pass = typeof b.pass === 'string' ? b.pass : '';
    const name = str(b.name, 50);
    if (!validIdent(ident) || !name || pass.length < 6 || pass.length > 20) return ng('NG_PARAM');
    const bad = checkCode(ident, str(b.gcode, 10), 'sign');
    if (bad) return ng(bad);
    if (s.userByIdent(ident)) return ng('used unique key');
    s.captchas.delete(ident);
    const uid = s.nextId('uid');
    const isMail = ident.includes('@');
    s.users.set(uid, {
      uid,
      name,
      email: isMail ? ident : '',
      phone: isMail ? '' : ident,
      corp: str(b.corp, 100),
      passHash: hashPassword(pass),
      audited: false,
      auditedAt: null,
      createdAt: new Date(),
      remarks: '',
    });
    return ok();
  });

  r.put('/cxs/pass', (ctx) => {
    const b = ctx.json();
    const ident = str(b.email, 200).toLowerCase();
    const pass = typeof b.pass === 'string' ? b.pass : '';
    const user = s.userByIdent(ident);
    if (!user) return ng('NG_IDENT');
    const bad = checkCode(ident, str(b.gcode, 10), 'pwd');
    if (bad) return ng(bad);
    if (pass.length < 6 || pass.length > 20) return ng('NG_PARAM');
    s.captchas.delete(ident);
    user.passHash = hashPassword(pass);
    for (const [k, v] of s.sessions) if (v.uid === user.uid) s.sessions.delete(k);
    return ok();
  });

  r.put('/cxs/user/name', (ctx) => {
    const { user } = need(s, ctx);
    const name = str(ctx.json().name, 100);
    if (name.length < 1 || name.length > 50) return ng('NG_PARAM');
    user.name = name;
    return ok();
  });

  r.put('/cxs/user/pass', (ctx) => {
    const { user } = need(s, ctx);
    const pass = ctx.json().pass;
    if (typeof pass !== 'string' || pass.length < 6 || pass.length > 20) return ng('NG_PARAM');
    user.passHash = hashPassword(pass);
    return ok();
  });

  r.del('/cxs/user', (ctx) => {
    const { user } = need(s, ctx);
    if (user.uid === 1) return ng('NG_ADMIN');
    g.removeAccount(user.uid);
    return ok();
  });

  r.get('/cxs/sys/usrs', (ctx) => {
    needAdmin(s, ctx);
    const audited = ctx.query.get('audited') === '1';
    const k = ctx.query.get('k') ?? '';
    return [...s.users.values()]
      .filter((u) => u.uid !== 1 && u.audited === audited && matches(k, u.corp, u.name, u.phone, u.email))
      .sort((a, b) =>
        audited ? (b.auditedAt?.getTime() ?? 0) - (a.auditedAt?.getTime() ?? 0) : a.createdAt.getTime() - b.createdAt.getTime(),
      )
      .map((u) => ({
        uid: u.uid,
        corp: u.corp,
        name: u.name,
        phone: u.phone,
        email: u.email,
        created_at: iso(u.createdAt),
        audited_at: iso(u.auditedAt),
      }));
  });

  r.put('/cxs/sys/usrs/:uid/audited', (ctx) => {
    needAdmin(s, ctx);
    const u = s.users.get(Number(ctx.params.uid));
    if (!u) throw new HttpError(404);
    if (!u.audited) {
      u.audited = true;
      u.auditedAt = new Date();
    }
    return ok();
  });
}

function validIdent(ident: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(ident) || /^1[3-9]\d{9}$/.test(ident);
}

function pruneWxa(g: Region) {
  const cut = Date.now() - WXA_TTL_MS;
  for (const [k, t] of g.store.wxa) if (t.createdAt < cut) g.store.wxa.delete(k);
}

/** A square picture that looks like a QR code and carries the ticket in its caption. */
function qrPicture(code: string): string {
  const n = 25;
  const bits = crypto.createHash('sha512').update(code).digest();
  const cells: string[] = [];
  const finder = (x: number, y: number) => {
    const inBox = (cx: number, cy: number) => x >= cx && x < cx + 7 && y >= cy && y < cy + 7;
    for (const [cx, cy] of [
      [0, 0],
      [n - 7, 0],
      [0, n - 7],
    ]) {
      if (inBox(cx, cy)) {
        const dx = x - cx,
          dy = y - cy;
        return dx === 0 || dy === 0 || dx === 6 || dy === 6 || (dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4) ? 1 : 0;
      }
    }
    return -1;
  };
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const f = finder(x, y);
      const i = y * n + x;
      const on = f >= 0 ? f === 1 : ((bits[i % bits.length] >> (i % 8)) & 1) === 1;
      if (on) cells.push(`<rect x="${x + 2}" y="${y + 2}" width="1" height="1"/>`);
    }
  }
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${n + 4} ${n + 4}" shape-rendering="crispEdges"><title>${code}</title><rect width="100%" height="100%" fill="#fff"/><g fill="#000">${cells.join('')}</g></svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}
