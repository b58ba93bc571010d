// The DTU page's rules that do not depend on the screen.
import { msg } from '../../../locales';
import { tagText, type TagPair } from '../common/labels';
import type { DtuBody, DtuRecord, ImportFilter, ImportRow } from './type';

type Text = { id: string; defaultMessage: string };

const NOT_ACTIVATED = { text: msg('e52aeV', '未激活'), color: '#1c1f2399' };
const STATES: Record<number, { text: Text; color: string }> = {
  0: { text: msg('fVoL86', '离线'), color: '#F5222D' },
  1: { text: msg('NCho3n', '在线'), color: '#5AC262' },
  2: NOT_ACTIVATED,
};

// Cloud connection state; anything unknown reads as not activated.
export function stateOf(iotSts: unknown): { text: Text; color: string } {
  return (typeof iotSts === 'number' && Object.hasOwn(STATES, iotSts) && STATES[iotSts]) || NOT_ACTIVATED;
}

export const isOwn = (d: Pick<DtuRecord, 'oid'>, uid: number | undefined) => uid !== undefined && d.oid === uid;

// Notices of the editor's save, by the code the server answers.
export const EDITOR_NOTICES: Record<string, Text> = {
  NG_VPN_FAIL: msg('H6n8oM', '设备的VPN初始化未完成'),
  NG_DTU_USED: msg('gMAqjy', '该设备已被他人管理'),
};

export interface DtuForm {
  name?: string;
  dn?: string;
  model?: string;
  remarks?: string;
  label?: string;
  value?: string;
  gid?: number | null;
}

// The body of a save: the form as it stands, the group (0 for none) and
// the tags as texts in list order.
export function dtuBody(form: DtuForm, tags: TagPair[]): DtuBody {
  const gid = typeof form.gid === 'number' && Number.isFinite(form.gid) ? form.gid : 0;
  return {
    name: form.name ?? '',
    dn: form.dn ?? '',
    model: form.model ?? '',
    remarks: form.remarks ?? '',
    label: form.label ?? '',
    value: form.value ?? '',
    gid,
    lbls: tags.map(tagText),
  };
}

// Import row codes: failures, and the one warning of a stored row.
export const IMPORT_FAILURES: Record<string, Text> = {
  NULL_DN_OR_NAME: msg('DP6CTu', '缺少型号或名称'),
  NG_DTU_USED: msg('gMAqjy', '该设备已被他人管理'),
  NG_TYPE: msg('X6Do4v', '类型错误'),
};
export const IMPORT_WARNINGS: Record<string, Text> = {
  NG_VPN_FAIL: msg('NmPcQA', 'VPN未初始化'),
};

// A row was stored when it has no code or only the VPN warning.
export const importSucceeded = (r: ImportRow) => !r.err || Object.hasOwn(IMPORT_WARNINGS, r.err);

export function importCounts(rows: ImportRow[]): [number, number, number] {
  const ok = rows.filter(importSucceeded).length;
  return [rows.length, ok, rows.length - ok];
}

export function filterImport(rows: ImportRow[], f: ImportFilter): ImportRow[] {
  if (f === 1) return rows.filter(importSucceeded);
  if (f === 2) return rows.filter((r) => !importSucceeded(r));
  return rows;
}

// What the "Result" cell shows for a row's code.
export function resultCell(err: string | undefined): { text: Text; kind: 'warn' | 'fail' } | null {
  if (!err) return null;
  if (Object.hasOwn(IMPORT_WARNINGS, err)) return { text: IMPORT_WARNINGS[err], kind: 'warn' };
  if (Object.hasOwn(IMPORT_FAILURES, err)) return { text: IMPORT_FAILURES[err], kind: 'fail' };
  return null;
}

// The upload's answer as rows; a text answer (the whole file refused) has
// none.
export function importRows(data: unknown): ImportRow[] | null {
  return Array.isArray(data) ? (data as ImportRow[]) : null;
}

// A drop counts when exactly one file lands on the drop zone.
export function droppedFile(paths: unknown, onZone: boolean): string | null {
  if (!onZone || !Array.isArray(paths) || paths.length !== 1 || typeof paths[0] !== 'string' || !paths[0]) return null;
  return paths[0];
}
