// Records of the DTU management page.
export type { DtuBody, DtuRecord, GroupFilter, ImportRow, LabelMap } from '../common/type';

// The list's query: page, page size, keyword and ownership ("" all,
// "true" own DTUs, "false" DTUs shared with the user).
export interface DtuQuery {
  pp: number;
  ps: number;
  k: string;
  o: '' | 'true' | 'false';
}

// Result filter of the import dialog: every row, stored rows, refused rows.
export type ImportFilter = 0 | 1 | 2;
