// Records of the management endpoints, as the server sends them.

// A DTU as the management list shows it.
export interface DtuRecord {
  dn: string;
  name: string;
  model?: string;
  oid: number;
  ident?: { name?: string } | null;
  iot_sts: number;
  dnet_sts?: string;
  gid?: number | null;
  xid?: string | number;
  remarks?: string;
  created_at?: string;
}

// What the DTU editor sends for a new or changed DTU.
export interface DtuBody {
  name: string;
  dn: string;
  model?: string;
  remarks?: string;
  label?: string;
  value?: string;
  gid: number;
  lbls: string[];
}

// DTU key (xid) -> its tag texts ("name:value").
export type LabelMap = Record<string, string[]>;

export interface GroupFilter {
  id: number;
  name: string;
}

// One row of a spreadsheet import's answer.
export interface ImportRow {
  id: string | number;
  name?: string;
  dn?: string;
  model?: string;
  grp_name?: string;
  remarks?: string;
  err?: string;
}

export interface GroupRecord {
  gid: number;
  name: string;
  remarks?: string;
  dtu_cnt?: number;
  usr_cnt?: number;
}

export interface GroupDtu {
  dn: string;
  name: string;
}

export interface GroupUser {
  uid: number;
  name: string;
  app_fids?: string[] | null;
}

export interface UserRecord {
  uid: number;
  name: string;
  phone?: string;
  email?: string;
  remarks?: string;
}

export interface UserBody {
  name: string;
  email: string;
  phone: string;
  remarks: string;
  ident: string;
}
