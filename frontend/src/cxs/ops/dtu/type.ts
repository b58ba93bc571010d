import type { OpsDtu } from '../api';

export type { OpsDtu, GroupPerms, LabelMap, DtuState, DtuQuery } from '../api';
export type { Card, Perms } from './rules';

// The dialog the page shows, with the DTU it was opened for.
export type UxMode = 'hxpWatchs' | 'ftp' | 'vnc' | 'plc';

export interface Ux {
  mode: UxMode;
  dtu: OpsDtu;
  // the VNC page's address, made once per opening
  url?: string;
}

// The latest status message of the server's status channel.
export interface StatusMsg {
  dn: string;
  ok?: boolean;
  code?: string;
  [key: string]: unknown;
}
