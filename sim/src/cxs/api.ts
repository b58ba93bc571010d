// Shared pieces of the endpoint files: the session check, the reply envelope
// and the paging protocol.
import type { Ctx } from '../http.ts';
import { HttpError } from '../http.ts';
import { Session, Store, token, User } from './store.ts';

export interface Caller {
  sess: Session;
  user: User;
}

/** The session of the request's "k-token" header, if it is valid; renews an ageing token. */
export function sessionOf(store: Store, ctx: Ctx, tok = ctx.header('k-token')): Caller | undefined {
  if (!tok) return undefined;
  const sess = store.sessions.get(tok);
  const now = Date.now();
  if (!sess) return undefined;
  if (sess.expiresAt <= now) {
    store.sessions.delete(tok);
    return undefined;
  }
  const user = store.users.get(sess.uid);
  if (!user) {
    store.sessions.delete(tok);
    return undefined;
  }
  const t = store.timing;
  sess.lastSeen = now;
  if (!sess.renewedAt) {
    sess.expiresAt = Math.max(sess.expiresAt, now + t.sessionTtlMs);
    if (now - sess.createdAt >= t.renewAfterMs) {
      // Hand out a fresh token; the old one keeps working for a short grace so
      // that requests already in flight do not fail.
      const fresh = openSession(store, sess.uid, sess.ida, sess.vid);
      sess.renewedAt = now;
      sess.expiresAt = Math.min(sess.expiresAt, now + t.renewGraceMs);
      ctx.extra['k-token'] = fresh.token;
    }
  }
  return { sess, user };
}

export function need(store: Store, ctx: Ctx): Caller {
  const c = sessionOf(store, ctx);
  if (!c) throw new HttpError(401);
  return c;
}

export function needAdmin(store: Store, ctx: Ctx): Caller {
  const c = need(store, ctx);
  if (c.user.uid !== 1) throw new HttpError(403);
  return c;
}

export function openSession(store: Store, uid: number, ida: string, vid: string): Session {
  const now = Date.now();
  const s: Session = {
    token: token(),
    uid,
    ida: ida || 'dwa',
    vid,
    createdAt: now,
    lastSeen: now,
    expiresAt: now + store.timing.sessionTtlMs,
  };
  store.sessions.set(s.token, s);
  return s;
}

export const ok = (result: unknown = '') => ({ ok: true, result });
export const ng = (code: string) => ({ ok: false, result: code });

/** Pages a list as the UI's pager expects ("px": page, total, size); `p=0` asks for the whole list. */
export function paged<T>(ctx: Ctx, list: T[], defaultSize = 10): T[] {
  if (ctx.query.get('p') === '0' && !ctx.query.has('pp')) return list;
  const pp = Math.max(0, parseInt(ctx.query.get('pp') ?? '0', 10) || 0);
  const ps = Math.max(1, Math.min(500, parseInt(ctx.query.get('ps') ?? '', 10) || defaultSize));
  ctx.extra['px'] = `${pp},${list.length},${ps}`;
  return list.slice(pp * ps, pp * ps + ps);
}

export function str(v: unknown, max = 1000): string {
  return typeof v === 'string' ? v.trim().slice(0, max) : typeof v === 'number' ? String(v) : '';
}

export function matches(k: string, ...fields: (string | undefined)[]): boolean {
  const key = k.trim().toLowerCase();
  if (!key) return true;
  return fields.some((f) => (f ?? '').toLowerCase().includes(key));
}

export const iso = (d: Date | null | undefined) => (d ? d.toISOString() : '');
