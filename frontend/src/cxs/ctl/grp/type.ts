// Records of the group management page.
export type { GroupDtu, GroupRecord, GroupUser, UserRecord } from '../common/type';

export type GroupTab = 'device' | 'user';
