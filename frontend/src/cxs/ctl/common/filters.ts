// The filters the management pages share: the user's tags (label map) and
// the groups the user manages.
import { request } from '../../../request/request';
import type { GroupFilter, LabelMap } from './type';

export const getLabelList = () => request.get<LabelMap>('/cxs/ctl/filter/lbls');
export const getGroupList = () => request.get<GroupFilter[]>('/cxs/ctl/filter/grps');
