// The watch lists kept on this PC: local storage "HxpVars" holds, per DTU
// serial number, the chosen variables in display order (each with its
// watch flag) and the refresh period in seconds.
import { readKey, writeKey } from '../../../ui/storage';

export const HXP_VARS_KEY = 'HxpVars';

// A variable of the HMI project as the HMI lists it.
export interface HxpVar {
  id?: number;
  name: string;
  type: number;
  varLen: number;
  arrLen: number;
  rwMode: number;
}

export interface WatchedVar extends HxpVar {
  watch: boolean;
}

export interface WatchEntry {
  hxpTable: WatchedVar[];
  refreshFrequency: number;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function readAll(): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(readKey(HXP_VARS_KEY) ?? '{}');
    return isObject(v) ? v : {};
  } catch {
    return {};
  }
}

// The DTU's entry; a missing or damaged one is an empty list at 1 s.
export function readEntry(dn: string): WatchEntry {
  const e = readAll()[dn];
  const table =
    isObject(e) && Array.isArray(e.hxpTable) ? (e.hxpTable as WatchedVar[]).filter((v) => isObject(v) && typeof v.name === 'string') : [];
  const f = isObject(e) ? Number(e.refreshFrequency) : NaN;
  return { hxpTable: table, refreshFrequency: Number.isFinite(f) && f >= 1 ? Math.floor(f) : 1 };
}

// Rewrites the DTU's entry inside the whole object.
export function writeEntry(dn: string, entry: WatchEntry): void {
  const all = readAll();
  all[dn] = entry;
  writeKey(HXP_VARS_KEY, JSON.stringify(all));
}

// Ids are valid for one HMI project only: each stored variable takes the
// id of the fetched variable of the same name, and none when the project
// no longer has it.
export function remapIds(table: WatchedVar[], fetched: HxpVar[]): WatchedVar[] {
  const byName = new Map(fetched.map((v) => [v.name, v.id]));
  return table.map((v) => {
    const out: WatchedVar = { ...v };
    delete out.id;
    const id = byName.get(v.name);
    if (id !== undefined) out.id = id;
    return out;
  });
}

// What to register: the ids of the watched variables, in table order.
export function watchedIds(table: WatchedVar[]): number[] {
  return table.filter((v) => v.watch && typeof v.id === 'number').map((v) => v.id as number);
}

// The editor's choice, in its order, as the stored list: the fetched
// records, each watched.
export function chosenTable(names: string[], fetched: HxpVar[]): WatchedVar[] {
  const byName = new Map(fetched.map((v) => [v.name, v]));
  return names.flatMap((n) => {
    const v = byName.get(n);
    return v ? [{ ...v, watch: true }] : [];
  });
}

// A frequency input's value as the stored period: at least 1, an emptied
// input counting as 1.
export function frequencyOf(v: unknown): number {
  const n = Math.floor(Number(v));
  return v === null || v === undefined || v === '' || !Number.isFinite(n) || n < 1 ? 1 : n;
}
