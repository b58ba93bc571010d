// The account's groups under /cxs/ctl/grps: their DTUs, their members and
// the members' permissions.
import { HttpError, type Ctx, type Router } from '../../http.ts';
import { matches, need, ng, ok, str, type Caller } from '../api.ts';
import { byNewest } from '../records.ts';
import { PERMISSIONS, type Dtu, type Group } from '../store.ts';
import type { Region } from '../server.ts';

export function registerCtlGroups(r: Router, g: Region) {
  const s = g.store;

  const ownGroup = (c: Caller, gid: string): Group => {
    const grp = s.groups.get(Number(gid));
    if (!grp || grp.owner !== c.user.uid) throw new HttpError(404);
    return grp;
  };

  const groupRecord = (x: Group) => ({
    gid: x.gid,
    name: x.name,
    remarks: x.remarks,
    dtu_cnt: [...s.dtus.values()].filter((d) => d.gid === x.gid && d.oid === x.owner).length,
    usr_cnt: x.members.size,
    created_at: x.createdAt.toISOString(),
  });

  r.get('/cxs/ctl/grps', (ctx) => {
    const uid = need(s, ctx).user.uid;
    return [...s.groups.values()]
      .filter((x) => x.owner === uid)
      .sort((a, b) => a.gid - b.gid)
      .map(groupRecord);
  });

  const groupName = (ctx: Ctx, uid: number, except = 0): string | { ok: boolean; result: string } => {
    const b = ctx.json();
    const name = str(b.name, 100);
    if (!name || [...name].length > 20) return ng('NG_PARAM');
    if ([...s.groups.values()].some((x) => x.owner === uid && x.name === name && x.gid !== except)) return ng('NG_DUP');
    return name;
  };

  r.post('/cxs/ctl/grps', (ctx) => {
    const c = need(s, ctx);
    const name = groupName(ctx, c.user.uid);
    if (typeof name !== 'string') return name;
    const gid = s.nextId('gid');
    s.groups.set(gid, { gid, owner: c.user.uid, name, remarks: str(ctx.json().remarks, 500), members: new Map(), createdAt: new Date() });
    s.log(c.user.uid, c.sess.ida, 'ctl_grp', 'add', `${name}:${gid}`);
    return ok({ gid });
  });

  r.put('/cxs/ctl/grps/:gid', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const name = groupName(ctx, c.user.uid, grp.gid);
    if (typeof name !== 'string') return name;
    grp.name = name;
    grp.remarks = str(ctx.json().remarks, 500);
    s.log(c.user.uid, c.sess.ida, 'ctl_grp', 'upd', `${grp.name}:${grp.gid}`);
    return ok();
  });

  r.del('/cxs/ctl/grps/:gid', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    for (const uid of grp.members.keys()) g.nets.releaseAllOf(uid, (d) => d.gid === grp.gid);
    for (const d of s.dtus.values()) if (d.gid === grp.gid) d.gid = 0;
    s.groups.delete(grp.gid);
    s.log(c.user.uid, c.sess.ida, 'ctl_grp', 'del', `${grp.name}:${grp.gid}`);
    return ok();
  });

  r.get('/cxs/ctl/grps/:gid/dtus', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const gid = ctx.params.gid === '0' ? 0 : ownGroup(c, ctx.params.gid).gid;
    const q = ctx.query.get('q') ?? ctx.query.get('k') ?? '';
    return [...s.dtus.values()]
      .filter((d) => d.oid === uid && d.gid === gid && matches(q, d.name, d.dn))
      .sort(byNewest)
      .map((d) => ({ dn: d.dn, name: d.name, xid: d.xid }));
  });

  const dnsOf = (ctx: Ctx): string[] => {
    const dns = ctx.json().dns;
    if (!Array.isArray(dns)) throw new HttpError(400);
    return dns.map((x) => str(x, 40));
  };

  r.put('/cxs/ctl/grps/:gid/dtus', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const list = dnsOf(ctx).map((dn) => s.dtus.get(dn));
    if (list.some((d) => !d || d.oid !== c.user.uid)) return ng('NG_PARAM');
    for (const d of list as Dtu[]) d.gid = grp.gid;
    s.log(c.user.uid, c.sess.ida, 'ctl_grp', 'put_dtu', `${grp.name}:${grp.gid}`, (list as Dtu[]).map((d) => d.name).join(','));
    return ok();
  });

  r.put('/cxs/ctl/grps/:gid/dtus_leave', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const gone: Dtu[] = [];
    for (const dn of dnsOf(ctx)) {
      const d = s.dtus.get(dn);
      if (d && d.oid === c.user.uid && d.gid === grp.gid) {
        for (const uid of grp.members.keys()) g.nets.releaseAllOf(uid, (x) => x === d);
        d.gid = 0;
        gone.push(d);
      }
    }
    s.log(c.user.uid, c.sess.ida, 'ctl_grp', 'leave_dtu', `${grp.name}:${grp.gid}`, gone.map((d) => d.name).join(','));
    return ok();
  });

  r.get('/cxs/ctl/grps/:gid/usrs', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const k = ctx.query.get('k') ?? '';
    return [...grp.members.entries()]
      .map(([uid, fids]) => {
        const u = s.users.get(uid);
        return { uid, name: s.displayName(grp.owner, uid), email: u?.email ?? '', phone: u?.phone ?? '', app_fids: fids };
      })
      .filter((x) => matches(k, x.name, x.email, x.phone));
  });

  const uidsOf = (ctx: Ctx): number[] => {
    const uids = ctx.json().uids;
    if (!Array.isArray(uids)) throw new HttpError(400);
    return uids.map((x) => Number(x));
  };

  r.put('/cxs/ctl/grps/:gid/usrs', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const uids = uidsOf(ctx);
    if (uids.some((uid) => !s.link(c.user.uid, uid))) return ng('NG_PARAM');
    for (const uid of uids) if (!grp.members.has(uid)) grp.members.set(uid, []);
    s.log(c.user.uid, c.sess.ida, 'ctl_grp', 'put_usr', `${grp.name}:${grp.gid}`, uids.map((u) => s.displayName(c.user.uid, u)).join(','));
    return ok();
  });

  r.put('/cxs/ctl/grps/:gid/usrs_leave', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const uids = uidsOf(ctx).filter((u) => grp.members.has(u));
    for (const uid of uids) {
      grp.members.delete(uid);
      g.nets.releaseAllOf(uid, (d) => d.gid === grp.gid);
    }
    s.log(
      c.user.uid,
      c.sess.ida,
      'ctl_grp',
      'leave_usr',
      `${grp.name}:${grp.gid}`,
      uids.map((u) => s.displayName(c.user.uid, u)).join(','),
    );
    return ok();
  });

  r.put('/cxs/ctl/grps/:gid/usrs/:uid/fids', (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const uid = Number(ctx.params.uid);
    if (!grp.members.has(uid)) throw new HttpError(404);
    const fids = ctx.json().fids;
    if (!Array.isArray(fids) || fids.some((f) => !(PERMISSIONS as readonly string[]).includes(f))) return ng('NG_PARAM');
    grp.members.set(uid, [...new Set<string>(fids)]);
    if (!fids.includes('cxs:ops:vpn')) g.nets.releaseAllOf(uid, (d) => d.gid === grp.gid);
    s.log(c.user.uid, c.sess.ida, 'ctl_grp', 'fids', `${grp.name}:${grp.gid}`, s.displayName(c.user.uid, uid));
    return ok();
  });
}
