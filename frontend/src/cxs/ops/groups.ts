// The groups whose DTUs the user can see, shared groups included: the
// names the DTU lists show for a DTU's group.
import { request } from '../../request/request';

export interface OpsGroup {
  id: number;
  name: string;
}

export const listOpsGroups = () => request.get<OpsGroup[]>('/cxs/ops/filter/grps');
