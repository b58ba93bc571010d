// Sign-in without a mailbox or a phone: the pending verification codes,
// the WeChat tickets a test confirms, sessions expired or aged at will.
import { HttpError, send, type Ctx, type Router } from '../http.ts';
import type { Region } from '../cxs/server.ts';
import { body } from './common.ts';

export function registerAccountControl(r: Router, g: Region) {
  const s = g.store;

  r.get('/__sim/captcha', (ctx) => {
    const ident = (ctx.query.get('ident') ?? '').trim().toLowerCase();
    const c = s.captchas.get(ident);
    if (!c) throw new HttpError(404);
    return { ident, code: c.code, purpose: c.purpose, expires_at: new Date(c.expiresAt).toISOString() };
  });

  r.post('/__sim/sessions', (ctx) => {
    const b = body(ctx);
    const list = b.k ? [s.sessions.get(String(b.k))].filter(Boolean) : [...s.sessions.values()];
    for (const sess of list) {
      if (!sess) continue;
      if (b.expire) sess.expiresAt = 0;
      if (b.age_ms) sess.createdAt -= Number(b.age_ms) || 0;
    }
    return { sessions: list.length };
  });

  const confirmWxa = (ctx: Ctx) => {
    const b = body(ctx);
    const t = s.wxa.get(String(b.code ?? ''));
    const u = s.userByIdent(String(b.ident ?? (g.cfg.edition === 'cn' ? '13800000001' : 'demo@corvex.local')));
    if (!t || !u) throw new HttpError(404);
    t.uid = u.uid;
    if (ctx.method === 'GET') {
      send(ctx.res, 200, `<!doctype html><meta charset="utf-8"><p>Sign-in confirmed for ${u.name}.</p>`, {
        'Content-Type': 'text/html; charset=utf-8',
      });
      return;
    }
    return { code: t.code, uid: u.uid };
  };

  // The newest sign-in ticket, as a phone would read it off the screen.
  r.get('/__sim/wxa-latest', () => {
    let latest: { code: string; createdAt: number } | undefined;
    for (const t of s.wxa.values()) if (!t.uid && (!latest || t.createdAt >= latest.createdAt)) latest = t;
    return { code: latest?.code ?? '' };
  });
  r.get('/__sim/wxa-confirm', confirmWxa);
  r.post('/__sim/wxa-confirm', confirmWxa);
}
