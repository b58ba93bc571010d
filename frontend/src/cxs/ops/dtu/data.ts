// Server calls and bound methods of the DTU operations page.
import { App, appBridge, type Ack } from '../../../runtime';
import { safeAck, safeText } from '../../../runtime';
import { getDtuList, type OpsDtu } from '../api';

export {
  getDtuList,
  getGroupList,
  getLabelList,
  findUserGroups,
  linkDTU,
  unlinkDTU,
  dtuRoute,
  exitRoute,
  getURouteDTU,
  statusChannelUrl,
  vncUrl,
} from '../api';

// One card's record again. Sent without the list's paging key: the list's
// pager keeps the list's own paging instead of this one-record reply's.
export const getDtuRecord = (dn: string): Promise<OpsDtu[] | undefined> => getDtuList({ pp: 0, k: dn, grp: [], lbl: [], sts: [] });

export const watchIpsRtt = (ips: string[]) => safeAck(() => App.WatchIpsRtt(ips));
export const znJoin = (nwid: string) => safeAck(() => appBridge.znJoin(nwid));
export const rebootZt = () => safeAck(App.RebootZt);
export const openHX = (tool: string, ip: string) => safeAck(() => appBridge.openHX(tool, ip));
export const openHXView = (tool: string, ip: string, pwd: string) => safeAck(() => App.OpenHXView(tool, ip, pwd));
export const openExeBin = (path: string) => safeAck(() => App.OpenExeBin(path));
export const getAppLang = (fallback: string) => safeText(App.GetAppLang, fallback);
export const copyText = (text: string): Promise<boolean> => appBridge.clipboardSetText(text).catch(() => false);

export type { Ack };
