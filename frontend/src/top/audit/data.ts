// The administrator's approval endpoints.
import { request } from '../../request/request';
import type { AuditQuery, AuditRow } from './type';

export const sliceUsrs = (q: AuditQuery) => request.get<AuditRow[]>('/cxs/sys/usrs', { ...q });
export const doAudit = (uid: number) => request.put(`/cxs/sys/usrs/${uid}/audited`);
