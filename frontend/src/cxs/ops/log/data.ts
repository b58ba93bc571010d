// Server calls of the operation log page.
import { request } from '../../../request/request';
import type { LogBys, LogQuery, LogRecord } from './type';

export const findLogs = (q: LogQuery & { pk?: string }) => request.get<LogRecord[]>('/cxs/ops/logs', { ...q });
export const getLogBys = () => request.get<LogBys>('/cxs/ops/logs/bys');
