// Server calls and bound methods of the OTA page.
import type { PutReq } from '../../../runtime';
import { request } from '../../../request/request';
import { App, safeAck } from '../../../runtime';
import type { FileFilter } from '../../../runtime';
import type { OtaFtp, OtaRecord, OtaResult, OtaRound, PageQuery, RetsQuery, StatsQuery } from './type';

type Paged<Q> = Q & { pk?: string };

export const getOtas = (q: Paged<PageQuery>) => request.get<OtaRecord[]>('/cxs/ctl/otas', { ...q });
export const otaUdt = () => request.get<OtaFtp>('/cxs/ctl/ota-ftp');
// Registers the pushed file with the record of the push's end, unchanged.
export const otaEnd = (rec: PutReq) => request.put('/cxs/ctl/ota-ftp', rec);
export const otaPut = (id: OtaRecord['id'], body: { kind: string; remarks: string }) =>
  request.put(`/cxs/ctl/otas/${encodeURIComponent(String(id))}`, body);
export const otaDel = (id: OtaRecord['id']) => request.delete(`/cxs/ctl/otas/${encodeURIComponent(String(id))}`);
export const sendOta = (id: OtaRecord['id'], body: { dns: string[]; kind: string; option: string }) =>
  request.put(`/cxs/ctl/dtus/otas/${encodeURIComponent(String(id))}`, body);
export const getOtasStats = (id: OtaRecord['id'], q: Paged<StatsQuery>) =>
  request.get<OtaRound[]>(`/cxs/ctl/otas/${encodeURIComponent(String(id))}/stats`, { ...q });
export const getOtaRecords = (id: OtaRecord['id'], rid: OtaRound['rid'], q: Paged<RetsQuery>) =>
  request.get<OtaResult[]>(`/cxs/ctl/otas/${encodeURIComponent(String(id))}/rets/${encodeURIComponent(String(rid))}`, { ...q });

// The DTU list of one file permission and the ctl filters are the
// management pages' own.
export { dtuAll } from '../dtu/data';
export { getGroupList, getLabelList } from '../common/filters';

export const getFilePath = (filters: FileFilter[], title: string) => safeAck(() => App.GetFilePath(filters, title));
export const ftpPutOta = (user: string, pass: string, kind: string, path: string) => safeAck(() => App.FtpPutOta(user, pass, kind, path));
