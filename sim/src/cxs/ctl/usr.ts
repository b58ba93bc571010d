// The users an account manages, under /cxs/ctl/usrs.
import { HttpError, type Router } from '../../http.ts';
import { matches, need, ng, ok, paged, str } from '../api.ts';
import type { Region } from '../server.ts';

export function registerCtlUsers(r: Router, g: Region) {
  const s = g.store;

  r.get('/cxs/ctl/usrs', (ctx) => {
    const c = need(s, ctx);
    const k = ctx.query.get('k') ?? '';
    const list = s
      .managedBy(c.user.uid)
      .map((l) => {
        const u = s.users.get(l.uid)!;
        return {
          uid: l.uid,
          name: l.name || u.name,
          phone: u.phone,
          email: u.email,
          remarks: l.remarks,
          created_at: l.createdAt.toISOString(),
        };
      })
      .filter((x) => matches(k, x.name, x.phone, x.email, x.remarks))
      .reverse();
    return paged(ctx, list);
  });

  r.put('/cxs/ctl/usrs', (ctx) => {
    const c = need(s, ctx);
    const b = ctx.json();
    const name = str(b.name, 100);
    const phone = str(b.phone, 20);
    const email = str(b.email, 200).toLowerCase();
    const ident = str(b.ident, 200).toLowerCase() || phone || email;
    if (!name || !ident) return ng('NG_PARAM');
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(ident) && !/^\d{11}$/.test(ident)) return ng('NG_PARAM');
    if (c.user.email === ident || c.user.phone === ident) return ng('ng_owner_ident');
    let u = s.userByIdent(ident);
    if (u && s.link(c.user.uid, u.uid)) return ng('ng_used_uk');
    if (!u) {
      // A new account without password: its owner signs in after a password reset.
      const uid = s.nextId('uid');
      const isMail = ident.includes('@');
      u = {
        uid,
        name,
        email: isMail ? ident : email,
        phone: isMail ? phone : ident,
        corp: c.user.corp,
        passHash: '',
        audited: true,
        auditedAt: new Date(),
        createdAt: new Date(),
        remarks: '',
      };
      s.users.set(uid, u);
    }
    s.links.push({ owner: c.user.uid, uid: u.uid, name, remarks: str(b.remarks, 500), createdAt: new Date() });
    s.log(c.user.uid, c.sess.ida, 'ctl_usr', 'add', `${name}:${ident}`);
    return ok({ uid: u.uid });
  });

  r.put('/cxs/ctl/usrs/:uid', (ctx) => {
    const c = need(s, ctx);
    const l = s.link(c.user.uid, Number(ctx.params.uid));
    if (!l) throw new HttpError(404);
    const b = ctx.json();
    const name = str(b.name, 100);
    if (!name) return ng('NG_PARAM');
    l.name = name;
    l.remarks = str(b.remarks, 500);
    s.log(c.user.uid, c.sess.ida, 'ctl_usr', 'upd', `${name}:${l.uid}`);
    return ok();
  });

  r.del('/cxs/ctl/usrs/:uid', (ctx) => {
    const c = need(s, ctx);
    const uid = Number(ctx.params.uid);
    const l = s.link(c.user.uid, uid);
    if (!l) throw new HttpError(404);
    s.links = s.links.filter((x) => x !== l);
    for (const grp of s.groups.values()) if (grp.owner === c.user.uid) grp.members.delete(uid);
    g.nets.releaseAllOf(uid, (d) => d.oid === c.user.uid);
    const u = s.users.get(uid);
    s.log(c.user.uid, c.sess.ida, 'ctl_usr', 'del', `${l.name}:${u?.email || u?.phone || uid}`);
    return ok();
  });
}
