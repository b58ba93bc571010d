// Server calls of the user management page (the group page reads the same
// list whole).
import { request } from '../../../request/request';
import type { UserBody, UserRecord } from './type';

export const loadUsersData = (q: Record<string, unknown>) => request.get<UserRecord[]>('/cxs/ctl/usrs', q);
export const addUser = (body: UserBody) => request.put('/cxs/ctl/usrs', body);
export const updUser = (uid: number, body: { name: string; remarks: string }) => request.put(`/cxs/ctl/usrs/${uid}`, body);
export const deleteUserData = (uid: number) => request.delete(`/cxs/ctl/usrs/${uid}`);
