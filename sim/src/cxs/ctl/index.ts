// The account's management endpoints under /cxs/ctl, one file per page of
// the UI: DTUs, groups, users, OTA files. What they share is in ../api.ts
// (session, envelope, paging) and ../records.ts (reply shapes).
import type { Router } from '../../http.ts';
import type { Region } from '../server.ts';
import { registerCtlDtus } from './dtu.ts';
import { registerCtlGroups } from './grp.ts';
import { registerCtlOta } from './ota.ts';
import { registerCtlUsers } from './usr.ts';

export function registerCtl(r: Router, g: Region) {
  registerCtlDtus(r, g);
  registerCtlGroups(r, g);
  registerCtlUsers(r, g);
  registerCtlOta(r, g);
}
