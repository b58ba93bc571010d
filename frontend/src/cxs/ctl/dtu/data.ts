// Server calls and bound methods of the DTU management page.
import { App, type Ack } from '../../../runtime';
import { request } from '../../../request/request';
import { safeAck } from '../../../runtime';
import type { DtuBody, DtuQuery, DtuRecord, ImportRow } from './type';

export { getGroupList, getLabelList } from '../common/filters';
export { listOpsGroups } from '../../ops/groups';

export const loadDtuData = (q: Partial<DtuQuery> & { pk?: string }) => request.get<DtuRecord[]>('/cxs/ctl/dtus', q);

// Every DTU on which the user holds one file permission, narrowed by groups
// and tags (the OTA dispatch's choice).
export const dtuAll = (q: { fids: string; grp?: string; lbl?: string }) => request.get<DtuRecord[]>('/cxs/ctl/dtus', { ...q, p: 0 });

export const addDtu = (body: DtuBody) => request.put<string>('/cxs/ctl/dtus', body);
export const updDtu = (dn: string, body: DtuBody) => request.put<string>(`/cxs/ctl/dtus/${encodeURIComponent(dn)}`, body);
export const deleteDtuData = (dn: string) => request.delete(`/cxs/ctl/dtus/${encodeURIComponent(dn)}`);

export const EXCEL_FILTER = { DisplayName: 'Excel (*.xls;*.xlsx)', Pattern: '*.xls;*.xlsx' };

export const chooseImportFile = (title: string) => safeAck(() => App.GetFilePath([EXCEL_FILTER], title));
export const uploadDtuXls = (path: string) => safeAck(() => App.UploadDtuXls(path)) as Promise<Ack<ImportRow[] | string | null>>;
export const downloadTemplate = (name: string) => safeAck(() => App.DownloadDtuPUTXls(name));
