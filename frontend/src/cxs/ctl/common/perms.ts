// What a group's user may do with the group's DTUs. The owner of a DTU holds
// every permission without any id.
import { msg } from '../../../locales';

type Text = { id: string; defaultMessage: string };

export const PERMISSION = {
  vncView: 'cxs:ops:vnc_r',
  vncControl: 'cxs:ops:vnc_rw',
  hmiNet: 'cxs:ops:vpn',
  hmiFile: 'cxs:ops:ftp',
  param: 'cxs:ops:watch',
  desktop: 'cxs:ops:vnc_app',
  projectFile: 'cxs:ops:dpj',
  recipeFile: 'cxs:ops:dpcfg',
} as const;

export type PermissionId = (typeof PERMISSION)[keyof typeof PERMISSION];

export interface PermissionSection {
  key: 'remote' | 'file';
  label: Text;
  items: Array<{ id: PermissionId; label: Text }>;
}

export const PERMISSION_SECTIONS: PermissionSection[] = [
  {
    key: 'remote',
    label: msg('ExINZm', '远程运维'),
    items: [
      { id: PERMISSION.vncView, label: msg('2xcYEW', 'VNC查看') },
      { id: PERMISSION.vncControl, label: msg('zajt4P', 'VNC控制') },
      { id: PERMISSION.hmiNet, label: msg('ne/6Ki', 'HMI网络') },
      { id: PERMISSION.hmiFile, label: msg('5uZdoF', 'HMI文件') },
      { id: PERMISSION.param, label: msg('eMk7Ek', '参数') },
      { id: PERMISSION.desktop, label: msg('mehv69', '独立桌面') },
    ],
  },
  {
    key: 'file',
    label: msg('QS4+Y1', '文件管理'),
    items: [
      { id: PERMISSION.projectFile, label: msg('Vl5q5f', '工程文件') },
      { id: PERMISSION.recipeFile, label: msg('Y7sTgK', '配方文件') },
    ],
  },
];

const idsOf = (s: PermissionSection) => s.items.map((i) => i.id as string);

export function hasSection(list: readonly string[], s: PermissionSection): boolean {
  return idsOf(s).every((id) => list.includes(id));
}

// The complete new list after ticking or unticking one permission.
export function withPermission(list: readonly string[], id: string, on: boolean): string[] {
  if (on) return [...new Set([...list, id])];
  return list.filter((x) => x !== id);
}

// The complete new list after ticking or unticking a section's "All".
export function withSection(list: readonly string[], s: PermissionSection, on: boolean): string[] {
  const ids = idsOf(s);
  if (on) return [...new Set([...list, ...ids])];
  return list.filter((x) => !ids.includes(x));
}
