// The state of one regional server: accounts, sessions, DTUs, groups, OTA
// files and the operation log. Everything lives in memory and is seeded anew
// at each start, so every run begins from the same known world.
import crypto from 'node:crypto';

export type Edition = 'global' | 'cn';
export type NetState = 'join' | 'work' | 'exit' | 'idle';

export const PERMISSIONS = [
  'cxs:ops:vnc_r',
  'cxs:ops:vnc_rw',
  'cxs:ops:vpn',
  'cxs:ops:ftp',
  'cxs:ops:watch',
  'cxs:ops:vnc_app',
  'cxs:ops:dpj',
  'cxs:ops:dpcfg',
] as const;

export interface User {
  uid: number;
  name: string;
  email: string;
  phone: string;
  corp: string;
  passHash: string; // "" when no password was ever set (the account cannot sign in)
  audited: boolean;
  auditedAt: Date | null;
  createdAt: Date;
  remarks: string;
}

/** A user that an account manages (Part of "User Mgmt"): the owner's own name and remarks for it. */
export interface Link {
  owner: number;
  uid: number;
  name: string;
  remarks: string;
  createdAt: Date;
}

export interface Group {
  gid: number;
  owner: number;
  name: string;
  remarks: string;
  members: Map<number, string[]>; // uid -> permission ids
  createdAt: Date;
}

export interface Alloc {
  sts: NetState;
  by: number;
  ip: string;
  nwid: string;
  timer?: NodeJS.Timeout;
  failCode?: string; // the allocation is set to fail with this code when its "join" ends
  plc?: string; // the PLC's own address behind the DTU, as the user entered it
}

export interface OtaBehaviour {
  download?: string; // error code the DTU reports when fetching
  verify?: string; // error code the DTU reports when verifying
  silent?: boolean; // never reports anything
}

export interface Dtu {
  xid: number;
  dn: string;
  name: string;
  model: string;
  oid: number;
  iotSts: number;
  dnetSts: string;
  gid: number;
  remarks: string;
  createdAt: Date;
  nodeId: string;
  ztCode: string;
  addr: number; // N of 127.0.10.N / 127.0.20.N, 0 when the DTU has no virtual network yet
  plcEnable: number;
  vncEnable: number;
  vncRoPass: string;
  vncRwPass: string;
  dskEnable: number;
  dskPwd: string;
  ftpEnable: number;
  watchEnable: number;
  unet: Alloc;
  route: Alloc;
  /** Tags and remarks per viewer; the owner's tags live here too. */
  notes: Map<number, { remarks?: string; lbls: string[] }>;
  ota: OtaBehaviour;
}

export interface OtaResult {
  xid: number;
  dn: string;
  name: string;
  acks: { download?: string; verify?: string } | null;
  done: boolean | null;
}

export interface Round {
  rid: number;
  createdAt: Date;
  results: OtaResult[];
}

export interface OtaFile {
  id: number;
  owner: number;
  name: string;
  kind: string;
  size: number;
  md5: string;
  storage: string; // the file's name on the server's FTP service
  createdAt: Date;
  remarks: string;
  option: string;
  rounds: Round[];
}

export interface LogEntry {
  id: number;
  createdAt: Date;
  ida: string;
  by: { uid: number; name: string };
  pkg: string;
  event: string;
  act: string;
  objs: string;
  /** Accounts that see this entry: the actor and the owner of what was acted on. */
  scope: number[];
}

export interface Session {
  token: string;
  uid: number;
  ida: string;
  vid: string;
  createdAt: number;
  lastSeen: number;
  expiresAt: number;
  /** Set when a renewed token replaced this one; the old one stays valid for a short grace. */
  renewedAt?: number;
}

export interface Captcha {
  code: string;
  purpose: 'sign' | 'pwd';
  expiresAt: number;
}

export interface WxaTicket {
  code: string;
  createdAt: number;
  uid?: number;
}

export interface Timing {
  unetJoinMs: number;
  unetExitMs: number;
  routeJoinMs: number;
  routeExitMs: number;
  otaDownloadMs: number;
  otaVerifyMs: number;
  sessionTtlMs: number;
  renewAfterMs: number;
  renewGraceMs: number;
  captchaTtlMs: number;
}

export const defaultTiming = (): Timing => ({
  unetJoinMs: 2500,
  unetExitMs: 1500,
  routeJoinMs: 2000,
  routeExitMs: 1200,
  otaDownloadMs: 3000,
  otaVerifyMs: 3000,
  sessionTtlMs: 2 * 3600_000,
  renewAfterMs: 30 * 60_000,
  renewGraceMs: 60_000,
  captchaTtlMs: 5 * 60_000,
});

export class Store {
  users = new Map<number, User>();
  links: Link[] = [];
  groups = new Map<number, Group>();
  dtus = new Map<string, Dtu>();
  /** Serial numbers that the factory provisioned but nobody has claimed yet. */
  factory = new Map<string, { model: string; nodeId: string }>();
  otas = new Map<number, OtaFile>();
  logs: LogEntry[] = [];
  sessions = new Map<string, Session>();
  captchas = new Map<string, Captcha>();
  wxa = new Map<string, WxaTicket>();
  timing: Timing = defaultTiming();
  /** A user holds one PLC Net at a time (the server's rule); benchmarks lift it to load every card. */
  plcOnePerUser = true;
  seq = { uid: 1, gid: 1, xid: 1, ota: 1, rid: 1, log: 1 };

  constructor(readonly edition: Edition) {}

  nextId(kind: keyof Store['seq']): number {
    return this.seq[kind]++;
  }

  // --- accounts --------------------------------------------------------------

  userByIdent(ident: string): User | undefined {
    const key = ident.trim().toLowerCase();
    if (!key) return undefined;
    for (const u of this.users.values()) {
      if (u.email.toLowerCase() === key || u.phone === key) return u;
    }
    return undefined;
  }

  managedBy(owner: number): Link[] {
    return this.links.filter((l) => l.owner === owner && this.users.has(l.uid));
  }

  link(owner: number, uid: number): Link | undefined {
    return this.links.find((l) => l.owner === owner && l.uid === uid);
  }

  displayName(owner: number, uid: number): string {
    return this.link(owner, uid)?.name || this.users.get(uid)?.name || '';
  }

  // --- visibility and permissions -------------------------------------------

  /** Permission ids that `uid` holds on `dtu`; null when the DTU is not visible at all. */
  permsOn(uid: number, dtu: Dtu): string[] | null {
    if (dtu.oid === uid) return [...PERMISSIONS];
    if (!dtu.gid) return null;
    const g = this.groups.get(dtu.gid);
    if (!g || g.owner !== dtu.oid) return null;
    const fids = g.members.get(uid);
    return fids ? [...fids] : null;
  }

  visibleDtus(uid: number): Dtu[] {
    return [...this.dtus.values()].filter((d) => this.permsOn(uid, d) !== null).sort((a, b) => a.xid - b.xid);
  }

  tagsOf(uid: number, dtu: Dtu): string[] {
    return dtu.notes.get(uid)?.lbls ?? [];
  }

  remarksFor(uid: number, dtu: Dtu): string {
    if (dtu.oid === uid) return dtu.remarks;
    return dtu.notes.get(uid)?.remarks ?? dtu.remarks;
  }

  /** Groups whose DTUs `uid` can see: the own ones and those the user is a member of. */
  visibleGroups(uid: number): Group[] {
    return [...this.groups.values()].filter((g) => g.owner === uid || g.members.has(uid)).sort((a, b) => a.gid - b.gid);
  }

  // --- operation log ---------------------------------------------------------

  log(by: number, ida: string, pkg: string, event: string, act: string, objs = '', owner = by, at = new Date()) {
    const u = this.users.get(by);
    this.logs.push({
      id: this.nextId('log'),
      createdAt: at,
      ida,
      by: { uid: by, name: u?.name ?? '' },
      pkg,
      event,
      act,
      objs,
      scope: owner === by ? [by] : [by, owner],
    });
  }
}

// --- helpers shared by the endpoint files ---------------------------------------

export function hashPassword(pass: string): string {
  const salt = crypto.randomBytes(8);
  const key = crypto.scryptSync(pass, salt, 24, { N: 1024 });
  return `${salt.toString('hex')}:${key.toString('hex')}`;
}

export function checkPassword(pass: string, stored: string): boolean {
  const [saltHex, keyHex] = stored.split(':');
  if (!saltHex || !keyHex) return false;
  const key = crypto.scryptSync(pass, Buffer.from(saltHex, 'hex'), 24, { N: 1024 });
  return crypto.timingSafeEqual(key, Buffer.from(keyHex, 'hex'));
}

export function token(bytes = 24): string {
  return crypto.randomBytes(bytes).toString('hex');
}

export function hex(bytes: number): string {
  return crypto.randomBytes(bytes).toString('hex');
}

export function idle(): Alloc {
  return { sts: 'idle', by: 0, ip: '', nwid: '' };
}
