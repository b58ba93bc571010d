// The server's operations endpoints (remote access to DTUs), the two
// resources the UI opens directly against the selected server (the status
// channel and the VNC page), and the code tables the operations screens
// share.
import { msg } from '../../locales';
import { dataOf, request, type Envelope } from '../../request/request';
import type { CodeTexts } from '../../request/notify';

export { listOpsGroups as getGroupList, type OpsGroup } from './groups';

// State of an HMI Net or a PLC Net; "idle" is the resting state.
export const DTU_STATE = { join: 'join', idle: 'idle', work: 'work', exit: 'exit' } as const;
export type DtuState = (typeof DTU_STATE)[keyof typeof DTU_STATE];

// The cloud connection state iot_sts: colour and text.
export const INIT_IOT_STS: Record<number, { color: string; text: { id: string; defaultMessage: string } }> = {
  0: { color: '#F5222D', text: msg('IuRYNR', '离线') },
  1: { color: '#5AC262', text: msg('KwbOnn', '在线') },
  2: { color: '#1c1f2399', text: msg('NU/xvY', '未激活') },
};

// Refusals of switching an HMI Net on.
export const VPN_ERR_ENUM: CodeTexts = {
  NG_DTU_LINKED: msg('kRdyRv', '链接错误'),
  NG_USR_NDDEID: msg('weQokC', '用户ID错误'),
};

// Codes of the tool launcher and of status messages.
export const NGS: CodeTexts = {
  NG_PLC_NAT: msg('HD/DOL', '获取网卡失败'),
  NG_IPTABLES_OPEN: msg('gRLoCp', 'IPtables 转发失败'),
  NG_RUNNING: msg('rJTjv3', '程序正在运行，请关闭后重试'),
  NG_BIN_PATH: msg('uIzAsl', 'HexloPro 软件目录错误'),
  NG_TIME_OUT: msg('ROj9ge', '启动超时'),
};

// Data types of HMI variables by type number; 101 and above are custom
// structures.
export const HXP_TYPE: Record<number, { id: string; defaultMessage: string }> = {
  [-1]: msg('WVu8p3', '无效'),
  0: msg('kkJhqe', '位'),
  1: msg('RMWF2U', '布尔'),
  2: msg('X4QwNG', '字符'),
  3: msg('BngqWn', '无符号字符'),
  4: msg('pXyaNp', '短整型'),
  5: msg('Rzo4sX', '无符号短整型'),
  6: msg('gDqlVm', '整型'),
  7: msg('ebQ+3M', '无符号整型'),
  8: msg('CMt+jR', '64位整型'),
  9: msg('ToFAhO', '无符号64位整型'),
  10: msg('zlIHPz', '单精度浮点'),
  11: msg('vXokFu', '双精度浮点'),
  12: msg('l52Dpo', '字符串'),
  13: msg('F1KR88', '日志时间'),
  14: msg('gJL2Nr', '时间'),
  15: msg('f9aahy', '时刻'),
  16: msg('AGL/XD', '日期'),
  17: msg('hK/VOd', '日期和时间'),
  18: msg('JtvnEs', '时间戳'),
  101: msg('MdD6y0', '自定义'),
};

// Read/write modes of HMI variables.
export const RW_MODE: Record<number, { id: string; defaultMessage: string }> = {
  0: msg('lfLrOq', '读写'),
  1: msg('GaTE2S', '只读'),
  2: msg('XDCiyn', '只写'),
};

// One DTU of the operations list: the management record and its remote
// access state.
export interface OpsDtu {
  dn: string;
  name: string;
  model?: string;
  oid: number;
  iot_sts: number;
  dnet_sts?: string;
  gid?: number;
  xid?: number | string;
  node_id?: string;
  zt_code?: string;
  unet_ip?: string;
  unet_sts?: string;
  unet_by?: number;
  unet_user?: { name?: string } | null;
  unet_route_ip?: string;
  unet_route_sts?: string;
  unet_route_by?: number;
  plc_enable?: number;
  vnc_enable?: number;
  vnc_ro_pass?: string;
  vnc_rw_pass?: string;
  dsk_enable?: number;
  dsk_pwd?: string;
  ftp_enable?: number;
  watch_enable?: number;
}

// A user's permission ids in one group.
export interface GroupPerms {
  gid: number;
  app_fids: string[];
}

// Tag texts ("name:value") by DTU xid.
export type LabelMap = Record<string, string[]>;

export interface DtuQuery {
  pp: number;
  k: string;
  grp: number[];
  lbl: string[];
  sts: string[];
  pk?: string;
}

// The list always asks for nine cards a page, whatever other lists use.
export const OPS_PAGE_SIZE = 9;

export function dtuListQuery(q: DtuQuery): Record<string, unknown> {
  const out: Record<string, unknown> = {
    pp: q.pp,
    ps: OPS_PAGE_SIZE,
    k: q.k,
    sts: q.sts.join(','),
    grp: q.grp.join(','),
    lbl: q.lbl.join(','),
  };
  if (q.pk) out.pk = q.pk;
  return out;
}

export async function getDtuList(q: DtuQuery): Promise<OpsDtu[] | undefined> {
  const r = dataOf(await request.get<OpsDtu[]>('/cxs/ops/dtus', dtuListQuery(q)));
  return Array.isArray(r) ? r : undefined;
}

export async function getLabelList(): Promise<LabelMap> {
  const r = dataOf(await request.get<LabelMap>('/cxs/ops/filter/lbls'));
  return r && typeof r === 'object' && !Array.isArray(r) ? r : {};
}

export async function findUserGroups(): Promise<GroupPerms[]> {
  const r = dataOf(await request.get<GroupPerms[]>('/cxs/ops/user/grps'));
  return Array.isArray(r) ? r : [];
}

export const linkDTU = (dn: string) => request.put<{ nwid?: string }>(`/cxs/ops/dtus/${encodeURIComponent(dn)}/unet`, { dn });

export const unlinkDTU = (dn: string): Promise<Envelope> => request.delete(`/cxs/ops/dtus/${encodeURIComponent(dn)}/unet`);

export const dtuRoute = (dn: string, plcIp: string): Promise<Envelope> =>
  request.put(`/cxs/ops/dtus/${encodeURIComponent(dn)}/unetr`, { plc_ip: plcIp });

export const exitRoute = (dn: string, force: boolean): Promise<Envelope> =>
  request.delete(`/cxs/ops/dtus/${encodeURIComponent(dn)}/unetr?f=${force ? 'true' : 'false'}`);

// The DTU whose PLC Net the user holds, or nothing.
export async function getURouteDTU(): Promise<OpsDtu | undefined> {
  const r = dataOf(await request.get<OpsDtu>('/cxs/ops/dtus/unetr/dtu'));
  return r && typeof r === 'object' && typeof (r as OpsDtu).dn === 'string' && (r as OpsDtu).dn !== '' ? r : undefined;
}

// The status channel of the server whose base address is api.
export function statusChannelUrl(api: string, token: string): string {
  const base = api.replace(/\/+$/, '');
  const ws = base.startsWith('https:') ? `wss:${base.slice('https:'.length)}` : `ws:${base.replace(/^http:/, '')}`;
  return `${ws}/cxs/ws/dtu?k=${encodeURIComponent(token)}`;
}

// The server's VNC page for a DTU. The time makes every opening load the
// page anew.
export function vncUrl(api: string, dn: string, token: string, locale: string, now: number = Date.now()): string {
  const base = api.replace(/\/+$/, '');
  return `${base}/cxs/ops/vnc/?dn=${encodeURIComponent(dn)}&k=${encodeURIComponent(token)}&locale=${encodeURIComponent(locale)}&t=${now}`;
}
