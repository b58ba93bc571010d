// The log page's option tables and how a record's "Action" cell reads.
import type { Dayjs } from 'dayjs';

import { msg, t, tm } from '../../../locales';
import { byEdition } from '../../../request/notify';
import type { LogRecord, Option } from './type';

type Text = ReturnType<typeof msg>;

const ALL = msg('EYW7oy', '全部');

// Client kinds: the desktop client in both editions, then the edition's
// other client.
export const idaTable = (): Array<[string, Text]> => [
  ['dwa', msg('F4yfx+', '电脑端')],
  byEdition<[string, Text]>(['wxa', msg('wLes1z', '小程序')], ['h5a', msg('N4mQDI', 'H5')]),
];

// Modules; their names are the navigation's.
export const PKGS: Array<[string, Text]> = [
  ['ctl_usr', msg('gHG7n0', '用户管理')],
  ['ctl_dtu', msg('J4a/8U', '设备管理')],
  ['ctl_grp', msg('oE33Rs', '分组管理')],
  ['ctl_ota', msg('QS4+Y1', '文件管理')],
  ['ops_dtu', msg('ExINZm', '远程运维')],
];

// Each filter offers "All" first, then its table in order.
export function optionsOf(table: Array<[string, Text | string]>): Option[] {
  return [
    { value: '', label: tm(ALL) },
    ...table.map(([value, label]) => ({ value, label: typeof label === 'string' ? label : tm(label) })),
  ];
}

export const idaText = (ida: string): string => {
  const hit = idaTable().find(([k]) => k === ida);
  return hit ? tm(hit[1]) : '';
};

export const pkgText = (pkg: string): string => {
  const hit = PKGS.find(([k]) => k === pkg);
  return hit ? tm(hit[1]) : pkg;
};

// Event templates by module and event: "{act}" stands for the rendered act,
// "{objs}" for the record's objects. The pieces are joined as they stand:
// "put_dtu" has no blank before its parenthesis, the other membership
// events have one.
const ACT = '{act}:';
const EVENTS: Record<string, Record<string, () => string>> = {
  ctl_usr: {
    add: () => ACT + t('PyVBv9', '添加用户'),
    del: () => ACT + t('E2/rxq', '删除用户'),
  },
  ctl_dtu: {
    add: () => ACT + t('YNIGqR', '添加设备'),
    del: () => ACT + t('vLKYo3', '删除设备'),
  },
  ctl_grp: {
    add: () => ACT + t('ZzmJhV', '添加分组'),
    del: () => ACT + t('aJ+Nzc', '删除分组'),
    put_dtu: () => ACT + t('YNIGqR', '添加设备') + '({objs})',
    leave_dtu: () => ACT + t('LF1bWH', '移出设备') + ' ({objs})',
    put_usr: () => ACT + t('PyVBv9', '添加用户') + ' ({objs})',
    leave_usr: () => ACT + t('/zu30m', '移出用户') + ' ({objs})',
    fids: () => ACT + t('VS57wA', '用户权限变更'),
  },
  ops_dtu: {
    vnc_open: () => ACT + t('CuyVxv', '开启VNC查看'),
    vpn_link: () => ACT + t('5HIggp', '连接HMI网络'),
    vpn_leave: () => ACT + t('xVPH4Y', '关闭HMI网络'),
    plc_link: () => ACT + t('HuOw3r', '连接PLC'),
    plc_leave: () => ACT + t('WtkDZY', '关闭PLC连接'),
  },
  ctl_ota: {
    add: () => t('hraS68', '文件') + ACT + t('nWeKLx', '添加工程文件'),
    add_0: () => t('hraS68', '文件') + ACT + t('nWeKLx', '添加工程文件'),
    add_1: () => t('hraS68', '文件') + ACT + t('fLM+WC', '添加配方文件'),
    del: () => t('hraS68', '文件') + ACT + t('Cdt1+U', '删除工程文件'),
    ota: () => t('hraS68', '文件') + ACT + t('0lA3wx', '下发工程文件'),
  },
};

// Group and file records name their object by its part before the first
// ":"; the others show a detail after the name in parentheses.
export function renderAct(pkg: string, act: string | null | undefined): string {
  const a = act ?? '';
  const parts = a.split(':');
  if (pkg === 'ctl_grp' || pkg === 'ctl_ota') return parts[0];
  return parts.length > 1 ? `${parts[0]}(${parts[1]})` : a;
}

// The "Action" cell: "-" for a module without templates, "--" for an
// unknown event of a known module.
export function actionText(r: Pick<LogRecord, 'pkg' | 'event' | 'act' | 'objs'>): string {
  const mod = EVENTS[r.pkg];
  if (!mod) return '-';
  const tpl = Object.prototype.hasOwnProperty.call(mod, r.event) ? mod[r.event] : undefined;
  if (!tpl) return '--';
  // Functions as replacements, so that "$" in a name is taken literally.
  return tpl()
    .replace('{act}', () => renderAct(r.pkg, r.act))
    .replace('{objs}', () => r.objs ?? '');
}

// The date filter: both ends 0 (open), then each chosen end as its moment in
// Unix seconds. A range is chosen by whole days: the start day from its
// first second, the end day to its last, so that a range ending today
// includes what happened today.
export function rangeSeconds(range: [Dayjs | null, Dayjs | null] | null | undefined): { st: number; ed: number } {
  const [start, end] = range ?? [null, null];
  return {
    st: start ? Math.floor(start.startOf('day').valueOf() / 1000) : 0,
    ed: end ? Math.floor(end.endOf('day').valueOf() / 1000) : 0,
  };
}
