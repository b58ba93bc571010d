// Server calls of the group management page.
import { request } from '../../../request/request';
import type { GroupDtu, GroupRecord, GroupUser } from './type';

export { loadUsersData } from '../usr/data';

export const loadGrpData = () => request.get<GroupRecord[]>('/cxs/ctl/grps');
export const addGrp = (body: { name: string; remarks: string }) => request.post('/cxs/ctl/grps', body);
export const updGrp = (gid: number, body: { name: string; remarks: string }) => request.put(`/cxs/ctl/grps/${gid}`, body);
export const deleteGrpData = (gid: number) => request.delete(`/cxs/ctl/grps/${gid}`);

export const loadTeamDtu = (gid: number) => request.get<GroupDtu[]>(`/cxs/ctl/grps/${gid}/dtus`, { q: '' });
export const loadUnGroupedDtu = () => request.get<GroupDtu[]>('/cxs/ctl/grps/0/dtus', { p: 0 });
export const addGroupDtu = (gid: number, dns: string[]) => request.put(`/cxs/ctl/grps/${gid}/dtus`, { dns });
export const delGroupDtu = (gid: number, dns: string[]) => request.put(`/cxs/ctl/grps/${gid}/dtus_leave`, { dns });

export const loadGroupUser = (gid: number) => request.get<GroupUser[]>(`/cxs/ctl/grps/${gid}/usrs`, { k: '', p: 0 });
export const addGroupUser = (gid: number, uids: number[]) => request.put(`/cxs/ctl/grps/${gid}/usrs`, { uids });
export const delGroupUser = (gid: number, uids: number[]) => request.put(`/cxs/ctl/grps/${gid}/usrs_leave`, { uids });
export const setGroupUserAuth = (gid: number, uid: number, fids: string[]) =>
  request.put(`/cxs/ctl/grps/${gid}/usrs/${uid}/fids`, { fids });
