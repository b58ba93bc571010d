// The OTA page's pure rules: file types, size text, dispatch options, the
// round's status, the error dictionary and the typed confirmation.
import type { Dayjs } from 'dayjs';

import { msg, t, tm } from '../../../locales';
import { PERMISSION } from '../common/perms';
import type { OtaDtu, OtaResult, OtaRound } from './type';

type Text = ReturnType<typeof msg>;

export const PROJECT = '0';
export const RECIPE = '1';

export const fileTypeData: Array<{ value: string; label: Text }> = [
  { value: PROJECT, label: msg('Vl5q5f', '工程文件') },
  { value: RECIPE, label: msg('Y7sTgK', '配方文件') },
];

export const isProject = (kind: unknown): boolean => kind === PROJECT || kind === 0;
export const kindValue = (kind: unknown): string => (isProject(kind) ? PROJECT : RECIPE);
export const kindText = (kind: unknown): string => tm(isProject(kind) ? fileTypeData[0].label : fileTypeData[1].label);

// The permission a DTU must grant to receive a file of the type.
export function permissionOf(kind: string): string {
  if (kind === PROJECT) return PERMISSION.projectFile;
  if (kind === RECIPE) return PERMISSION.recipeFile;
  return '';
}

const UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

// "1.5 KB": the size in the largest unit that keeps it at 1 or more, two
// decimals at most. Sizes past the last unit stay in it.
export function td(size: number): string {
  if (!Number.isFinite(size) || size <= 0) return '0 Bytes';
  const n = Math.min(Math.floor(Math.log(size) / Math.log(1024)), UNITS.length - 1);
  return `${parseFloat((size / Math.pow(1024, n)).toFixed(2))} ${UNITS[n]}`;
}

// Dispatch options: seven characters "0"/"1", position 0 first. Position 1
// has no box; a "1" there in the stored options is sent again.
export const OPTION_LEN = 7;
export const OPTION_BOXES: Array<{ pos: number; label: Text }> = [
  { pos: 0, label: msg('sCpS25', '清除磁盘寄存器数据') },
  { pos: 2, label: msg('tgnLnK', '恢复默认用户信息') },
  { pos: 3, label: msg('T1NHwT', '清除历史报警、操作日志') },
  { pos: 4, label: msg('KHaR4a', '清除采样历史数据') },
  { pos: 5, label: msg('wGPfC2', '清除本地数据库') },
  { pos: 6, label: msg('irP7Zh', '恢复默认配方数据') },
];

// The ticked positions of stored options; none unless they are exactly seven
// characters of "0" and "1".
export function parseOption(stored: unknown): number[] {
  if (typeof stored !== 'string' || !/^[01]{7}$/.test(stored)) return [];
  return [...stored].flatMap((c, i) => (c === '1' ? [i] : []));
}

export function optionString(ticked: Iterable<number>): string {
  const out = Array<string>(OPTION_LEN).fill('0');
  for (const i of ticked) if (Number.isInteger(i) && i >= 0 && i < OPTION_LEN) out[i] = '1';
  return out.join('');
}

// "Success" only when every DTU succeeded: a count the server left out
// counts as one, so an incomplete round never looks clean.
export function roundOk(r: Pick<OtaRound, 'succeed' | 'failed' | 'pending'>): boolean {
  const n = (v: number | undefined) => (typeof v === 'number' ? v : 1);
  return !(n(r.failed) > 0 || n(r.pending) > 0 || n(r.succeed) <= 0);
}

// The result column reads missing counts as 0.
export function roundCounts(r: Pick<OtaRound, 'succeed' | 'failed' | 'pending'>): { ok: number; bad: number } {
  const n = (v: number | undefined) => (typeof v === 'number' ? v : 0);
  return { ok: n(r.succeed), bad: n(r.failed) + n(r.pending) };
}

const ERR_DIC: Record<string, Text> = {
  NG_FTP_CONN: msg('V6+rpE', 'FTP连接失败'),
  NG_FTP_CONN_NO_RESPONSE: msg('j4Uili', '服务器连接无响应'),
  NG_FTP_CONN_TIMEOUT: msg('x7EY2h', '服务器连接超时'),
  NG_FTP_CONN_CONNECTION_REFUSED: msg('wutKHh', '服务器拒绝连接'),
  NG_FTP_GET: msg('pUlMDJ', 'FTP下载失败'),
  NG_OTA_SIZE: msg('sd+ryH', 'OTA文件大小不一致'),
  NG_OTA_HASH: msg('pI8wMA', 'OTA文件校验失败'),
  NG_OTA_FILE_FORMAT_ERROR: msg('LedQy3', 'OTA文件格式错误'),
};

export function errText(code: string): string {
  return Object.prototype.hasOwnProperty.call(ERR_DIC, code) ? tm(ERR_DIC[code]) : code;
}

export type Cell = { text: string; tone: 'ok' | 'bad' | 'none' };
const NONE: Cell = { text: '-', tone: 'none' };

export function downloadCell(acks: OtaResult['acks']): Cell {
  const v = acks?.download;
  if (v === undefined || v === null) return NONE;
  if (v === '') return { text: t('it0HlL', '成功'), tone: 'ok' };
  return { text: errText(v), tone: 'bad' };
}

export function verifyCell(acks: OtaResult['acks']): Cell {
  const v = acks?.verify;
  if (v === undefined || v === null) return NONE;
  if (v === 'OTA_UPDATE_SUCCESS') return { text: t('it0HlL', '成功'), tone: 'ok' };
  return { text: errText(v), tone: 'bad' };
}

export function resultCell(done: boolean | null | undefined): Cell {
  if (done === true) return { text: t('it0HlL', '成功'), tone: 'ok' };
  if (done === false) return { text: t('9b91p4', '失败'), tone: 'bad' };
  return NONE;
}

// The word the typed confirmation asks for, in the UI language.
export const confirmWord = (): string => t('isrfBQ', '确认');
export const confirmAccepted = (typed: string): boolean => typed === confirmWord();

// The device choice: online DTUs first (in their order), and only an online
// DTU with a ready device network can be chosen.
export function dtuOptions(list: OtaDtu[]): Array<{ value: string; label: string; disabled: boolean }> {
  const online = list.filter((d) => d.iot_sts === 1);
  const rest = list.filter((d) => d.iot_sts !== 1);
  return [...online, ...rest].map((d) => ({
    value: d.dn,
    label: d.name,
    disabled: !(d.iot_sts === 1 && d.dnet_sts === 'work'),
  }));
}

// History's range: each chosen end as Unix seconds, whole days (the start
// day from its first second, the end day to its last); an open end is left
// out.
export function statsRange(range: [Dayjs | null, Dayjs | null] | null | undefined): { st?: number; ed?: number } {
  const [start, end] = range ?? [null, null];
  const out: { st?: number; ed?: number } = {};
  if (start) out.st = Math.floor(start.startOf('day').valueOf() / 1000);
  if (end) out.ed = Math.floor(end.endOf('day').valueOf() / 1000);
  return out;
}
