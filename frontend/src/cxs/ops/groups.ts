// The groups whose DTUs the signed-in user can see, shared groups included:
// the group filter of the operations pages and the group names of the cards.
import { dataOf, request } from '../../request/request';

export interface OpsGroup {
  id: number;
  name: string;
}

export async function listOpsGroups(): Promise<OpsGroup[]> {
  const r = dataOf(await request.get<OpsGroup[]>('/cxs/ops/filter/grps'));
  return Array.isArray(r) ? r : [];
}
