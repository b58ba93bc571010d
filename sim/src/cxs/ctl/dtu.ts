// The account's DTUs under /cxs/ctl: the list, add, edit, delete, the
// workbook import and the group and tag filters of the list.
import { HttpError, type Ctx, type Router } from '../../http.ts';
import { matches, need, ng, ok, paged, str, type Caller } from '../api.ts';
import { byNewest, ctlRecord, filterGrpLbl, labelMap, splitList } from '../records.ts';
import type { Dtu } from '../store.ts';
import { parseMultipart, readRows } from '../xls.ts';
import type { Region } from '../server.ts';

export function registerCtlDtus(r: Router, g: Region) {
  const s = g.store;

  const ownDtu = (c: Caller, dn: string): Dtu => {
    const d = s.dtus.get(dn);
    if (!d || s.permsOn(c.user.uid, d) === null) throw new HttpError(404);
    if (d.oid !== c.user.uid) throw new HttpError(403);
    return d;
  };

  r.get('/cxs/ctl/dtus', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    let list = s.visibleDtus(uid).sort(byNewest);
    const fid = ctx.query.get('fids');
    if (fid) {
      list = list.filter((d) => s.permsOn(uid, d)?.includes(fid));
      list = filterGrpLbl(s, uid, list, splitList(ctx.query.get('grp')), splitList(ctx.query.get('lbl')));
    }
    const k = ctx.query.get('k') ?? '';
    const o = ctx.query.get('o') ?? '';
    list = list.filter((d) => {
      if (o === 'true' && d.oid !== uid) return false;
      if (o === 'false' && d.oid === uid) return false;
      return matches(k, d.name, d.dn, d.model, s.groups.get(d.gid)?.name);
    });
    return paged(ctx, list).map((d) => ctlRecord(s, uid, d));
  });

  const dtuBody = (ctx: Ctx) => {
    const b = ctx.json();
    const lbls = Array.isArray(b.lbls) ? b.lbls.map((x: unknown) => str(x, 100)).filter((x: string) => x.includes(':')) : [];
    return {
      name: str(b.name, 100),
      dn: str(b.dn, 40),
      model: str(b.model, 60),
      remarks: str(b.remarks, 500),
      gid: Number(b.gid) || 0,
      lbls: [...new Set<string>(lbls)],
      hasGid: b.gid !== undefined,
      hasLbls: Array.isArray(b.lbls),
    };
  };

  r.put('/cxs/ctl/dtus', (ctx) => {
    const c = need(s, ctx);
    const b = dtuBody(ctx);
    if (!b.name || !b.dn) return ng('NULL_DN_OR_NAME');
    if (b.gid && s.groups.get(b.gid)?.owner !== c.user.uid) return ng('NG_PARAM');
    const res = g.claimDtu(c.user.uid, b);
    if (res.err) return ng(res.err);
    s.log(c.user.uid, c.sess.ida, 'ctl_dtu', 'add', `${b.name}:${b.dn}`);
    return ok(res.notice);
  });

  r.put('/cxs/ctl/dtus/:dn', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const d = s.dtus.get(ctx.params.dn);
    if (!d || s.permsOn(uid, d) === null) throw new HttpError(404);
    const b = dtuBody(ctx);
    const notes = d.notes.get(uid) ?? { lbls: [] };
    if (b.hasLbls) notes.lbls = b.lbls;
    if (d.oid === uid) {
      if (!b.name) return ng('NULL_DN_OR_NAME');
      if (b.gid && s.groups.get(b.gid)?.owner !== uid) return ng('NG_PARAM');
      d.name = b.name;
      d.model = b.model;
      d.remarks = b.remarks;
      if (b.hasGid) d.gid = b.gid;
    } else {
      // A shared DTU: the viewer keeps own remarks and tags; the rest is the owner's.
      notes.remarks = b.remarks;
    }
    d.notes.set(uid, notes);
    // Events the UI has no template for still reach the log (it shows them as "--").
    s.log(uid, c.sess.ida, 'ctl_dtu', 'upd', `${d.name}:${d.dn}`, '', d.oid);
    return ok(d.iotSts === 2 || !d.nodeId ? 'NG_VPN_FAIL' : '');
  });

  r.del('/cxs/ctl/dtus/:dn', (ctx) => {
    const c = need(s, ctx);
    const d = ownDtu(c, ctx.params.dn);
    g.deleteDtu(d);
    s.log(c.user.uid, c.sess.ida, 'ctl_dtu', 'del', `${d.name}:${d.dn}`);
    return ok();
  });

  r.put('/cxs/ctl/dtus-xls', async (ctx) => {
    const c = need(s, ctx);
    const parts = parseMultipart(ctx.header('content-type'), ctx.body);
    const file = parts?.find((p) => p.name === 'f');
    if (!file) return ng('NG_PARAM');
    const rows = await readRows(file.data);
    if (!rows) return ng('NG_TYPE');
    const uid = c.user.uid;
    const out = [];
    for (const row of rows) {
      const [name, dn, model, grpName, remarks] = row.cells;
      const rec = { id: row.row, name, dn, model, grp_name: grpName, remarks, err: '' };
      if (row.typeError) rec.err = 'NG_TYPE';
      else if (!name || !dn) rec.err = 'NULL_DN_OR_NAME';
      else {
        let gid = 0;
        if (grpName) gid = g.groupByName(uid, grpName, c.sess.ida).gid;
        const res = g.claimDtu(uid, { name, dn, model, remarks, gid, lbls: [], hasGid: true }, true);
        rec.err = res.err || res.notice;
        if (!res.err) s.log(uid, c.sess.ida, 'ctl_dtu', 'add', `${name}:${dn}`);
      }
      out.push(rec);
    }
    return ok(out);
  });

  r.get('/cxs/ctl/filter/lbls', (ctx) => labelMap(s, need(s, ctx).user.uid));

  r.get('/cxs/ctl/filter/grps', (ctx) => {
    const uid = need(s, ctx).user.uid;
    return [...s.groups.values()]
      .filter((x) => x.owner === uid)
      .sort((a, b) => a.gid - b.gid)
      .map((x) => ({ id: x.gid, name: x.name }));
  });
}
