// The rules behind the DTU cards: permissions, the card record, the view
// state of a network, the addresses the page watches, and when the VNC
// link is inactive.
import { msg, tm } from '../../../locales';
import type { DtuState, GroupPerms, LabelMap, OpsDtu } from '../api';

export interface Perms {
  vpn: boolean;
  vnc: boolean;
  ftp: boolean;
  dsk: boolean;
  watch: boolean;
}

const NONE: Perms = { vpn: false, vnc: false, ftp: false, dsk: false, watch: false };
const ALL: Perms = { vpn: true, vnc: true, ftp: true, dsk: true, watch: true };

// The owner holds everything; anyone else what the DTU's group grants him.
export function permsOf(d: OpsDtu, me: number, groups: GroupPerms[]): Perms {
  if (d.oid === me) return ALL;
  const rec = groups.find((g) => g.gid === d.gid);
  if (!rec) return NONE;
  const has = (id: string) => Array.isArray(rec.app_fids) && rec.app_fids.includes(id);
  return {
    vpn: has('cxs:ops:vpn'),
    vnc: has('cxs:ops:vnc_r') || has('cxs:ops:vnc_rw'),
    ftp: has('cxs:ops:ftp'),
    dsk: has('cxs:ops:vnc_app'),
    watch: has('cxs:ops:watch'),
  };
}

export interface Card extends OpsDtu, Perms {
  groupName: string;
  lbl: string[];
  oneself: boolean;
  equipmentuser: boolean;
  // undefined when the user holds the HMI Net himself
  equipmentUserName?: string;
  offLine: boolean;
  ipRtt?: number;
  routeIpRtt?: number;
  uid: number;
}

export const ADMIN_NAME = msg('uiWGhO', '管理员');

// Who holds the HMI Net, as the card names him: nobody when it is the user
// himself, "Administrator" for the DTU's owner, else the holder's name.
export function holderName(d: OpsDtu, me: number): string | undefined {
  if (d.unet_by === me) return undefined;
  if (d.unet_by === d.oid) return tm(ADMIN_NAME);
  return d.unet_user?.name ?? '';
}

export interface CardContext {
  groupNames: Map<number, string>;
  labels: LabelMap;
  groups: GroupPerms[];
  rtt: Record<string, number>;
}

// What a card draws: the server's record with the page's own fields.
export function cardOf(d: OpsDtu, me: number, ctx: CardContext): Card {
  return {
    ...d,
    groupName: ctx.groupNames.get(Number(d.gid)) ?? '',
    lbl: ctx.labels[String(d.xid)] ?? [],
    oneself: d.oid === me,
    equipmentuser: d.unet_by === me,
    equipmentUserName: holderName(d, me),
    offLine: d.iot_sts !== 1,
    ...permsOf(d, me, ctx.groups),
    ipRtt: d.unet_ip ? ctx.rtt[d.unet_ip] : undefined,
    routeIpRtt: d.unet_route_ip ? ctx.rtt[d.unet_route_ip] : undefined,
    uid: me,
  };
}

const answers = (rtt: number | undefined) => typeof rtt === 'number' && rtt > 0;

// The next view state of a network from the server's state and the
// round-trip time of its address: a working network shows "join" until its
// address answers, and stays "work" while the server says so.
export function nextView(prev: DtuState, sts: string | undefined, rtt: number | undefined): DtuState {
  if (sts === 'work') {
    if (prev === 'work') return 'work';
    return answers(rtt) ? 'work' : 'join';
  }
  if (sts === 'join' || sts === 'exit' || sts === 'idle') return sts;
  return 'idle';
}

// The addresses the user has working access to, in list order: each HMI
// address he holds, then its PLC address.
// The addresses the user holds and that work, with the DTU each belongs to.
export function watchedLinks(list: OpsDtu[], me: number): Array<{ addr: string; name: string }> {
  const out: Array<{ addr: string; name: string }> = [];
  for (const d of list) {
    if (d.unet_by === me && d.unet_sts === 'work' && d.unet_ip) out.push({ addr: d.unet_ip, name: d.name });
    if (d.unet_route_by === me && d.unet_route_sts === 'work' && d.unet_route_ip) out.push({ addr: d.unet_route_ip, name: d.name });
  }
  return out;
}

export function watchedAddresses(list: OpsDtu[], me: number): string[] {
  return watchedLinks(list, me).map((l) => l.addr);
}

export const watchSignature = (ips: string[]) => ips.join('_');

const VNC_OFF = msg('EGSU3r', 'HMI 端 VNC 服务未开启');
const DNET_NOT_READY = msg('bCaj+w', 'HMI 端设备网络未就绪');
const VNC_NO_PASS = msg('r6gIU/', '云端访问不支持免密访问');

// Why the "VNC view" link is inactive, or null when it works. The checks
// run in this order and the later text wins.
export function vncBlock(d: OpsDtu): { id: string; defaultMessage: string } | null {
  let why: { id: string; defaultMessage: string } | null = null;
  if (d.vnc_enable !== 1 || d.dnet_sts !== 'work') why = VNC_OFF;
  if (d.dnet_sts !== 'work') why = DNET_NOT_READY;
  if (!why && !d.vnc_ro_pass && !d.vnc_rw_pass) why = VNC_NO_PASS;
  return why;
}

// Asks before opening a VNC view that can only watch.
export const vncAsksFirst = (d: OpsDtu) => !d.vnc_rw_pass && !!d.vnc_ro_pass;

// The PLC Net control is hidden while someone other than the HMI Net's
// holder routes the PLC.
export function plcHidden(d: OpsDtu): boolean {
  return (d.unet_route_sts ?? 'idle') !== 'idle' && d.unet_route_by !== d.unet_by;
}

// The round-trip time as the address chip shows it.
export function rttText(rtt: number | undefined): { text: string; ok: boolean } {
  return answers(rtt) ? { text: `${rtt} ms`, ok: true } : { text: '- ms', ok: false };
}

// A card refresh's reply: the record of that DTU, or the first one.
export function refreshed(reply: OpsDtu[] | undefined, dn: string): OpsDtu | undefined {
  if (!reply || reply.length === 0) return undefined;
  return reply.find((d) => d.dn === dn) ?? reply[0];
}

// Replies of requests per key that may overlap: only the latest request's
// reply of a key counts, so that a slow older reply of a card does not
// replace the newer state it already shows.
export function latestPerKey() {
  const seq = new Map<string, number>();
  return (key: string): (() => boolean) => {
    const n = (seq.get(key) ?? 0) + 1;
    seq.set(key, n);
    return () => seq.get(key) === n;
  };
}

export function replaceEntry(list: OpsDtu[], rec: OpsDtu): OpsDtu[] {
  return list.map((d) => (d.dn === rec.dn ? rec : d));
}
