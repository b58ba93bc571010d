// Records of the user management page.
export type { UserBody, UserRecord } from '../common/type';

export interface UserQuery {
  pp: number;
  ps: number;
  k: string;
}
