// Records of the operation log and the query of its list.

export interface LogRecord {
  id: number;
  created_at: string;
  ida: string;
  by?: { name?: string } | null;
  pkg: string;
  event: string;
  act?: string | null;
  objs?: string | null;
}

// The operator table: the value to filter by -> the name shown.
export type LogBys = Record<string, string>;

export interface LogQuery {
  audited: 0;
  pp: number;
  ps: number;
  k: string;
  pkg?: string;
  act: string;
  et: string;
  st?: number;
  ed?: number;
  ida?: string;
  by?: string;
}

export interface Option {
  value: string;
  label: string;
}
