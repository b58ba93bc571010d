// The JSON shapes of DTUs, OTA files and rounds as the pages read them.
import { iso } from './api.ts';
import type { Dtu, OtaFile, Round, Store } from './store.ts';

export function ctlRecord(s: Store, uid: number, d: Dtu) {
  const owner = s.users.get(d.oid);
  return {
    xid: d.xid,
    dn: d.dn,
    name: d.name,
    model: d.model,
    oid: d.oid,
    ident: { uid: d.oid, name: owner?.name ?? '', email: owner?.email ?? '', phone: owner?.phone ?? '' },
    iot_sts: d.iotSts,
    dnet_sts: d.dnetSts,
    gid: d.gid,
    remarks: s.remarksFor(uid, d),
    created_at: iso(d.createdAt),
  };
}

export function opsRecord(s: Store, uid: number, d: Dtu) {
  const perms = s.permsOn(uid, d) ?? [];
  const vnc = perms.includes('cxs:ops:vnc_r') || perms.includes('cxs:ops:vnc_rw');
  const holder = d.unet.by ? s.users.get(d.unet.by) : undefined;
  return {
    ...ctlRecord(s, uid, d),
    node_id: d.nodeId,
    zt_code: d.ztCode,
    unet_ip: d.unet.sts === 'idle' ? '' : d.unet.ip,
    unet_sts: d.unet.sts,
    unet_by: d.unet.by,
    unet_user: holder ? { uid: holder.uid, name: holder.name } : null,
    unet_route_ip: d.route.sts === 'idle' ? '' : d.route.ip,
    unet_route_sts: d.route.sts,
    unet_route_by: d.route.by,
    plc_ip: d.route.plc ?? '',
    plc_enable: d.plcEnable,
    vnc_enable: d.vncEnable,
    // Passwords only reach users allowed to use them.
    vnc_ro_pass: vnc ? d.vncRoPass : '',
    vnc_rw_pass: perms.includes('cxs:ops:vnc_rw') ? d.vncRwPass : '',
    dsk_enable: d.dskEnable,
    dsk_pwd: perms.includes('cxs:ops:vnc_app') ? d.dskPwd : '',
    ftp_enable: d.ftpEnable,
    watch_enable: d.watchEnable,
  };
}

export function roundRecord(r: Round) {
  let succeed = 0,
    failed = 0,
    pending = 0;
  for (const x of r.results) {
    if (x.done === true) succeed++;
    else if (x.done === false) failed++;
    else pending++;
  }
  return { rid: r.rid, created_at: iso(r.createdAt), succeed, failed, pending, total: r.results.length };
}

export function otaRecord(f: OtaFile) {
  const last = f.rounds[f.rounds.length - 1];
  return {
    id: f.id,
    name: f.name,
    kind: f.kind,
    size: f.size,
    md5_hash: f.md5,
    created_at: iso(f.createdAt),
    remarks: f.remarks,
    ota_option: f.option,
    last_stat: last ? roundRecord(last) : null,
  };
}

/** Tags of a DTU as the label map lists them (the viewer's own tags). */
export function labelMap(s: Store, uid: number): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const d of s.visibleDtus(uid)) {
    const t = s.tagsOf(uid, d);
    if (t.length) out[String(d.xid)] = t;
  }
  return out;
}

export function splitList(v: string | null): string[] {
  return (v ?? '')
    .split(',')
    .map((x) => x.trim())
    .filter(Boolean);
}

/** Group and tag filters of the lists: a DTU passes when it is in one of the groups and carries one of the tags. */
export function filterGrpLbl(s: Store, uid: number, list: Dtu[], grp: string[], lbl: string[]): Dtu[] {
  return list.filter((d) => {
    if (grp.length && !grp.includes(String(d.gid))) return false;
    if (lbl.length) {
      const tags = s.tagsOf(uid, d);
      if (!lbl.some((t) => tags.includes(t))) return false;
    }
    return true;
  });
}

/** Newest first, as every DTU list is ordered. */
export function byNewest(a: Dtu, b: Dtu) {
  return b.createdAt.getTime() - a.createdAt.getTime() || b.xid - a.xid;
}
