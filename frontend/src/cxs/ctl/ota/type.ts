// Records of the OTA page and the queries of its lists.

// A dispatch round; a count the server left out is missing, not 0.
export interface OtaRound {
  rid: number | string;
  created_at: string;
  succeed?: number;
  failed?: number;
  pending?: number;
}

export interface OtaRecord {
  id: number | string;
  name: string;
  kind: string | number;
  size: number;
  created_at: string;
  remarks?: string;
  ota_option?: string;
  last_stat?: OtaRound | null;
}

// One DTU's result in a round: download "" means fetched, verify
// "OTA_UPDATE_SUCCESS" means applied; an absent field is not reported yet.
export interface OtaResult {
  xid: number | string;
  dtu?: { name?: string; dn?: string } | null;
  acks?: { download?: string; verify?: string } | null;
  done?: boolean | null;
}

export interface OtaFtp {
  user: string;
  pass: string;
}

export interface PageQuery {
  k: string;
  ps: number;
  pp: number;
}

export interface StatsQuery {
  pp: number;
  st?: number;
  ed?: number;
}

export interface RetsQuery {
  pp: number;
  k: string;
}

// A DTU as the dispatch dialog lists it.
export interface OtaDtu {
  dn: string;
  name: string;
  iot_sts?: number;
  dnet_sts?: string;
}

export type UxMode =
  | { kind: 'none' }
  | { kind: 'addOta' }
  | { kind: 'editOta'; file: OtaRecord }
  | { kind: 'sendFile'; file: OtaRecord }
  | { kind: 'history'; file: OtaRecord }
  | { kind: 'sendRecord'; file: OtaRecord; round: OtaRound };
