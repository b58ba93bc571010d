// An account in the approval lists.
export interface AuditRow {
  uid: number;
  corp: string;
  name: string;
  phone: string;
  audited_at?: string;
}

export interface AuditQuery {
  audited: 0 | 1;
  p: string;
  k: string;
}
