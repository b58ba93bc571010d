// Device, group, user and OTA endpoints under /cxs/ctl.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { HttpError, type Ctx, type Router } from "../http.ts";
import { matches, need, ng, ok, paged, str, type Caller } from "./api.ts";
import { ctlRecord, filterGrpLbl, labelMap, otaRecord, roundRecord, splitList } from "./records.ts";
import { PERMISSIONS, type Dtu, type Group, type OtaFile } from "./store.ts";
import { parseMultipart, readRows } from "./xls.ts";
import type { Region } from "./server.ts";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function registerCtl(r: Router, g: Region) {
  const s = g.store;

  const ownDtu = (c: Caller, dn: string): Dtu => {
    const d = s.dtus.get(dn);
    if (!d || s.permsOn(c.user.uid, d) === null) throw new HttpError(404);
    if (d.oid !== c.user.uid) throw new HttpError(403);
    return d;
  };
  const ownGroup = (c: Caller, gid: string): Group => {
    const grp = s.groups.get(Number(gid));
    if (!grp || grp.owner !== c.user.uid) throw new HttpError(404);
    return grp;
  };
  const ownOta = (c: Caller, id: string): OtaFile => {
    const f = s.otas.get(Number(id));
    if (!f || f.owner !== c.user.uid) throw new HttpError(404);
    return f;
  };
  const ida = (c: Caller) => c.sess.ida;

  // --- DTUs ------------------------------------------------------------------

  r.get("/cxs/ctl/dtus", (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    let list = s.visibleDtus(uid).sort(byNewest);
    const fid = ctx.query.get("fids");
    if (fid) {
      list = list.filter((d) => s.permsOn(uid, d)?.includes(fid));
      list = filterGrpLbl(s, uid, list, splitList(ctx.query.get("grp")), splitList(ctx.query.get("lbl")));
    }
    const k = ctx.query.get("k") ?? "";
    const o = ctx.query.get("o") ?? "";
    list = list.filter((d) => {
      if (o === "true" && d.oid !== uid) return false;
      if (o === "false" && d.oid === uid) return false;
      return matches(k, d.name, d.dn, d.model, s.groups.get(d.gid)?.name);
    });
    return paged(ctx, list).map((d) => ctlRecord(s, uid, d));
  });

  const dtuBody = (ctx: Ctx) => {
    const b = ctx.json();
    const lbls = Array.isArray(b.lbls) ? b.lbls.map((x: unknown) => str(x, 100)).filter((x: string) => x.includes(":")) : [];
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

  r.put("/cxs/ctl/dtus", (ctx) => {
    const c = need(s, ctx);
    const b = dtuBody(ctx);
    if (!b.name || !b.dn) return ng("NULL_DN_OR_NAME");
    if (b.gid && s.groups.get(b.gid)?.owner !== c.user.uid) return ng("NG_PARAM");
    const res = g.claimDtu(c.user.uid, b);
    if (res.err) return ng(res.err);
    s.log(c.user.uid, ida(c), "ctl_dtu", "add", `${b.name}:${b.dn}`);
    return ok(res.notice);
  });

  r.put("/cxs/ctl/dtus/:dn", (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const d = s.dtus.get(ctx.params.dn);
    if (!d || s.permsOn(uid, d) === null) throw new HttpError(404);
    const b = dtuBody(ctx);
    const notes = d.notes.get(uid) ?? { lbls: [] };
    if (b.hasLbls) notes.lbls = b.lbls;
    if (d.oid === uid) {
      if (!b.name) return ng("NULL_DN_OR_NAME");
      if (b.gid && s.groups.get(b.gid)?.owner !== uid) return ng("NG_PARAM");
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
    s.log(uid, ida(c), "ctl_dtu", "upd", `${d.name}:${d.dn}`, "", d.oid);
    return ok(d.iotSts === 2 || !d.nodeId ? "NG_VPN_FAIL" : "");
  });

  r.del("/cxs/ctl/dtus/:dn", (ctx) => {
    const c = need(s, ctx);
    const d = ownDtu(c, ctx.params.dn);
    g.deleteDtu(d);
    s.log(c.user.uid, ida(c), "ctl_dtu", "del", `${d.name}:${d.dn}`);
    return ok();
  });

  r.put("/cxs/ctl/dtus-xls", async (ctx) => {
    const c = need(s, ctx);
    const parts = parseMultipart(ctx.header("content-type"), ctx.body);
    const file = parts?.find((p) => p.name === "f");
    if (!file) return ng("NG_PARAM");
    const rows = await readRows(file.data);
    if (!rows) return ng("NG_TYPE");
    const uid = c.user.uid;
    const out = [];
    for (const row of rows) {
      const [name, dn, model, grpName, remarks] = row.cells;
      const rec = { id: row.row, name, dn, model, grp_name: grpName, remarks, err: "" };
      if (row.typeError) rec.err = "NG_TYPE";
      else if (!name || !dn) rec.err = "NULL_DN_OR_NAME";
      else {
        let gid = 0;
        if (grpName) gid = g.groupByName(uid, grpName, ida(c)).gid;
        const res = g.claimDtu(uid, { name, dn, model, remarks, gid, lbls: [], hasGid: true }, true);
        rec.err = res.err || res.notice;
        if (!res.err) s.log(uid, ida(c), "ctl_dtu", "add", `${name}:${dn}`);
      }
      out.push(rec);
    }
    return ok(out);
  });

  r.get("/cxs/ctl/filter/lbls", (ctx) => labelMap(s, need(s, ctx).user.uid));

  r.get("/cxs/ctl/filter/grps", (ctx) => {
    const uid = need(s, ctx).user.uid;
    return [...s.groups.values()].filter((x) => x.owner === uid).sort((a, b) => a.gid - b.gid).map((x) => ({ id: x.gid, name: x.name }));
  });

  // --- groups ----------------------------------------------------------------

  const groupRecord = (x: Group) => ({
    gid: x.gid,
    name: x.name,
    remarks: x.remarks,
    dtu_cnt: [...s.dtus.values()].filter((d) => d.gid === x.gid && d.oid === x.owner).length,
    usr_cnt: x.members.size,
    created_at: x.createdAt.toISOString(),
  });

  r.get("/cxs/ctl/grps", (ctx) => {
    const uid = need(s, ctx).user.uid;
    return [...s.groups.values()].filter((x) => x.owner === uid).sort((a, b) => a.gid - b.gid).map(groupRecord);
  });

  const groupName = (ctx: Ctx, uid: number, except = 0): string | { ok: boolean; result: string } => {
    const b = ctx.json();
    const name = str(b.name, 100);
    if (!name || [...name].length > 20) return ng("NG_PARAM");
    if ([...s.groups.values()].some((x) => x.owner === uid && x.name === name && x.gid !== except)) return ng("NG_DUP");
    return name;
  };

  r.post("/cxs/ctl/grps", (ctx) => {
    const c = need(s, ctx);
    const name = groupName(ctx, c.user.uid);
    if (typeof name !== "string") return name;
    const gid = s.nextId("gid");
    s.groups.set(gid, { gid, owner: c.user.uid, name, remarks: str(ctx.json().remarks, 500), members: new Map(), createdAt: new Date() });
    s.log(c.user.uid, ida(c), "ctl_grp", "add", `${name}:${gid}`);
    return ok({ gid });
  });

  r.put("/cxs/ctl/grps/:gid", (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const name = groupName(ctx, c.user.uid, grp.gid);
    if (typeof name !== "string") return name;
    grp.name = name;
    grp.remarks = str(ctx.json().remarks, 500);
    s.log(c.user.uid, ida(c), "ctl_grp", "upd", `${grp.name}:${grp.gid}`);
    return ok();
  });

  r.del("/cxs/ctl/grps/:gid", (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    for (const uid of grp.members.keys()) g.nets.releaseAllOf(uid, (d) => d.gid === grp.gid);
    for (const d of s.dtus.values()) if (d.gid === grp.gid) d.gid = 0;
    s.groups.delete(grp.gid);
    s.log(c.user.uid, ida(c), "ctl_grp", "del", `${grp.name}:${grp.gid}`);
    return ok();
  });

  r.get("/cxs/ctl/grps/:gid/dtus", (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const gid = ctx.params.gid === "0" ? 0 : ownGroup(c, ctx.params.gid).gid;
    const q = ctx.query.get("q") ?? ctx.query.get("k") ?? "";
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

  r.put("/cxs/ctl/grps/:gid/dtus", (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const list = dnsOf(ctx).map((dn) => s.dtus.get(dn));
    if (list.some((d) => !d || d.oid !== c.user.uid)) return ng("NG_PARAM");
    for (const d of list as Dtu[]) d.gid = grp.gid;
    s.log(c.user.uid, ida(c), "ctl_grp", "put_dtu", `${grp.name}:${grp.gid}`, (list as Dtu[]).map((d) => d.name).join(","));
    return ok();
  });

  r.put("/cxs/ctl/grps/:gid/dtus_leave", (ctx) => {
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
    s.log(c.user.uid, ida(c), "ctl_grp", "leave_dtu", `${grp.name}:${grp.gid}`, gone.map((d) => d.name).join(","));
    return ok();
  });

  r.get("/cxs/ctl/grps/:gid/usrs", (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const k = ctx.query.get("k") ?? "";
    return [...grp.members.entries()]
      .map(([uid, fids]) => {
        const u = s.users.get(uid);
        return { uid, name: s.displayName(grp.owner, uid), email: u?.email ?? "", phone: u?.phone ?? "", app_fids: fids };
      })
      .filter((x) => matches(k, x.name, x.email, x.phone));
  });

  const uidsOf = (ctx: Ctx): number[] => {
    const uids = ctx.json().uids;
    if (!Array.isArray(uids)) throw new HttpError(400);
    return uids.map((x) => Number(x));
  };

  r.put("/cxs/ctl/grps/:gid/usrs", (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const uids = uidsOf(ctx);
    if (uids.some((uid) => !s.link(c.user.uid, uid))) return ng("NG_PARAM");
    for (const uid of uids) if (!grp.members.has(uid)) grp.members.set(uid, []);
    s.log(c.user.uid, ida(c), "ctl_grp", "put_usr", `${grp.name}:${grp.gid}`, uids.map((u) => s.displayName(c.user.uid, u)).join(","));
    return ok();
  });

  r.put("/cxs/ctl/grps/:gid/usrs_leave", (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const uids = uidsOf(ctx).filter((u) => grp.members.has(u));
    for (const uid of uids) {
      grp.members.delete(uid);
      g.nets.releaseAllOf(uid, (d) => d.gid === grp.gid);
    }
    s.log(c.user.uid, ida(c), "ctl_grp", "leave_usr", `${grp.name}:${grp.gid}`, uids.map((u) => s.displayName(c.user.uid, u)).join(","));
    return ok();
  });

  r.put("/cxs/ctl/grps/:gid/usrs/:uid/fids", (ctx) => {
    const c = need(s, ctx);
    const grp = ownGroup(c, ctx.params.gid);
    const uid = Number(ctx.params.uid);
    if (!grp.members.has(uid)) throw new HttpError(404);
    const fids = ctx.json().fids;
    if (!Array.isArray(fids) || fids.some((f) => !(PERMISSIONS as readonly string[]).includes(f))) return ng("NG_PARAM");
    grp.members.set(uid, [...new Set<string>(fids)]);
    if (!fids.includes("cxs:ops:vpn")) g.nets.releaseAllOf(uid, (d) => d.gid === grp.gid);
    s.log(c.user.uid, ida(c), "ctl_grp", "fids", `${grp.name}:${grp.gid}`, s.displayName(c.user.uid, uid));
    return ok();
  });

  // --- users the account manages ----------------------------------------------

  r.get("/cxs/ctl/usrs", (ctx) => {
    const c = need(s, ctx);
    const k = ctx.query.get("k") ?? "";
    const list = s
      .managedBy(c.user.uid)
      .map((l) => {
        const u = s.users.get(l.uid)!;
        return { uid: l.uid, name: l.name || u.name, phone: u.phone, email: u.email, remarks: l.remarks, created_at: l.createdAt.toISOString() };
      })
      .filter((x) => matches(k, x.name, x.phone, x.email, x.remarks))
      .reverse();
    return paged(ctx, list);
  });

  r.put("/cxs/ctl/usrs", (ctx) => {
    const c = need(s, ctx);
    const b = ctx.json();
    const name = str(b.name, 100);
    const phone = str(b.phone, 20);
    const email = str(b.email, 200).toLowerCase();
    const ident = str(b.ident, 200).toLowerCase() || phone || email;
    if (!name || !ident) return ng("NG_PARAM");
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(ident) && !/^\d{11}$/.test(ident)) return ng("NG_PARAM");
    if (c.user.email === ident || c.user.phone === ident) return ng("ng_owner_ident");
    let u = s.userByIdent(ident);
    if (u && s.link(c.user.uid, u.uid)) return ng("ng_used_uk");
    if (!u) {
      // A new account without password: its owner signs in after a password reset.
      const uid = s.nextId("uid");
      const isMail = ident.includes("@");
      u = { uid, name, email: isMail ? ident : email, phone: isMail ? phone : ident, corp: c.user.corp, passHash: "", audited: true, auditedAt: new Date(), createdAt: new Date(), remarks: "" };
      s.users.set(uid, u);
    }
    s.links.push({ owner: c.user.uid, uid: u.uid, name, remarks: str(b.remarks, 500), createdAt: new Date() });
    s.log(c.user.uid, ida(c), "ctl_usr", "add", `${name}:${ident}`);
    return ok({ uid: u.uid });
  });

  r.put("/cxs/ctl/usrs/:uid", (ctx) => {
    const c = need(s, ctx);
    const l = s.link(c.user.uid, Number(ctx.params.uid));
    if (!l) throw new HttpError(404);
    const b = ctx.json();
    const name = str(b.name, 100);
    if (!name) return ng("NG_PARAM");
    l.name = name;
    l.remarks = str(b.remarks, 500);
    s.log(c.user.uid, ida(c), "ctl_usr", "upd", `${name}:${l.uid}`);
    return ok();
  });

  r.del("/cxs/ctl/usrs/:uid", (ctx) => {
    const c = need(s, ctx);
    const uid = Number(ctx.params.uid);
    const l = s.link(c.user.uid, uid);
    if (!l) throw new HttpError(404);
    s.links = s.links.filter((x) => x !== l);
    for (const grp of s.groups.values()) if (grp.owner === c.user.uid) grp.members.delete(uid);
    g.nets.releaseAllOf(uid, (d) => d.oid === c.user.uid);
    const u = s.users.get(uid);
    s.log(c.user.uid, ida(c), "ctl_usr", "del", `${l.name}:${u?.email || u?.phone || uid}`);
    return ok();
  });

  // --- OTA files -----------------------------------------------------------------

  r.get("/cxs/ctl/otas", (ctx) => {
    const c = need(s, ctx);
    const k = ctx.query.get("k") ?? "";
    const list = [...s.otas.values()]
      .filter((f) => f.owner === c.user.uid && matches(k, f.name, f.remarks, String(f.id)))
      .sort((a, b) => b.createdAt.getTime() - a.createdAt.getTime() || b.id - a.id);
    return paged(ctx, list).map(otaRecord);
  });

  r.get("/cxs/ctl/ota-ftp", (ctx) => {
    need(s, ctx);
    return { user: g.otaFtp.user, pass: g.otaFtp.pass };
  });

  r.put("/cxs/ctl/ota-ftp", (ctx) => {
    const c = need(s, ctx);
    const b = ctx.json();
    const id = str(b.id, 64);
    const name = str(b.name, 255);
    const kind = String(b.kind ?? "");
    if (!UUID.test(id) || !name) return ng("NG_PARAM");
    if (kind !== "0" && kind !== "1") return ng("NG_TYPE");
    if (kind === "0" && !name.toLowerCase().endsWith(".propkg")) return ng("NG_TYPE");
    if ([...s.otas.values()].some((f) => f.storage === id)) return ng("used unique key");
    const file = path.join(g.otaFtp.root, id);
    let data: Buffer;
    try {
      data = fs.readFileSync(file);
    } catch {
      return ng("NG_OTA_FILE");
    }
    if (Number(b.size) !== data.length) return ng("NG_OTA_SIZE");
    const md5 = crypto.createHash("md5").update(data).digest("hex");
    if (String(b.md5_hash ?? "").toLowerCase() !== md5) return ng("NG_OTA_HASH");
    const f: OtaFile = { id: s.nextId("ota"), owner: c.user.uid, name, kind, size: data.length, md5, storage: id, createdAt: new Date(), remarks: "", option: "0000000", rounds: [] };
    s.otas.set(f.id, f);
    s.log(c.user.uid, ida(c), "ctl_ota", `add_${kind}`, `${name}:${f.id}`);
    return ok({ id: f.id });
  });

  r.put("/cxs/ctl/otas/:id", (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const b = ctx.json();
    const kind = String(b.kind ?? f.kind);
    if (kind !== "0" && kind !== "1") return ng("NG_TYPE");
    if (kind === "0" && !f.name.toLowerCase().includes(".propkg")) return ng("NG_TYPE");
    f.kind = kind;
    f.remarks = str(b.remarks, 500);
    s.log(c.user.uid, ida(c), "ctl_ota", "upd", `${f.name}:${f.id}`);
    return ok();
  });

  r.del("/cxs/ctl/otas/:id", (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    s.otas.delete(f.id);
    fs.rmSync(path.join(g.otaFtp.root, f.storage), { force: true });
    s.log(c.user.uid, ida(c), "ctl_ota", "del", `${f.name}:${f.id}`);
    return ok();
  });

  r.put("/cxs/ctl/dtus/otas/:id", (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const b = ctx.json();
    const option = String(b.option ?? "");
    if (!/^[01]{7}$/.test(option)) return ng("NG_PARAM");
    const dns = Array.isArray(b.dns) ? b.dns.map((x: unknown) => str(x, 40)) : [];
    if (!dns.length) return ng("NG_PARAM");
    const perm = f.kind === "0" ? "cxs:ops:dpj" : "cxs:ops:dpcfg";
    const list: Dtu[] = [];
    for (const dn of dns) {
      const d = s.dtus.get(dn);
      if (!d || !s.permsOn(c.user.uid, d)?.includes(perm)) return ng("403");
      if (d.iotSts !== 1 || d.dnetSts !== "work") return ng("NG_DTU_OFFLINE");
      list.push(d);
    }
    f.option = option;
    g.ota.dispatch(f, list);
    s.log(c.user.uid, ida(c), "ctl_ota", "ota", `${f.name}:${f.id}`, list.map((d) => d.name).join(","));
    return ok({ rid: f.rounds[f.rounds.length - 1].rid });
  });

  r.get("/cxs/ctl/otas/:id/stats", (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const st = Number(ctx.query.get("st") ?? 0) || 0;
    const ed = Number(ctx.query.get("ed") ?? 0) || 0;
    const list = f.rounds
      .filter((x) => {
        const t = x.createdAt.getTime() / 1000;
        return (!st || t >= st) && (!ed || t <= ed);
      })
      .slice()
      .reverse();
    return paged(ctx, list).map(roundRecord);
  });

  r.get("/cxs/ctl/otas/:id/rets/:rid", (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const round = f.rounds.find((x) => x.rid === Number(ctx.params.rid));
    if (!round) throw new HttpError(404);
    const k = ctx.query.get("k") ?? "";
    const list = round.results.filter((x) => matches(k, x.name, x.dn));
    return paged(ctx, list).map((x) => ({
      xid: x.xid,
      dtu: s.dtus.has(x.dn) ? { name: x.name, dn: x.dn } : undefined,
      acks: x.acks ?? undefined,
      done: x.done,
    }));
  });
}

export function byNewest(a: Dtu, b: Dtu) {
  return b.createdAt.getTime() - a.createdAt.getTime() || b.xid - a.xid;
}

