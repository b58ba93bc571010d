// The navigation table: a menu entry shows the label and icon of its path.
import { msg, tm } from '../locales';
import { localLabel } from '../startup/appData';
import type { MenuEntry } from '../startup/type';

export const NAV: Record<string, { label: { id: string; defaultMessage: string }; icon: string }> = {
  '/cxs/ops/dtu': { label: msg('ExINZm', '远程运维'), icon: 'icon-dtu' },
  '/cxs/ctl/dtu': { label: msg('J4a/8U', '设备管理'), icon: 'icon-monitor' },
  '/cxs/ctl/usr': { label: msg('gHG7n0', '用户管理'), icon: 'icon-user' },
  '/cxs/ctl/grp': { label: msg('oE33Rs', '分组管理'), icon: 'icon-team' },
  '/cxs/ctl/ota': { label: msg('QS4+Y1', '文件管理'), icon: 'icon-ota' },
  '/cxs/ops/log': { label: msg('GON7db', '日志'), icon: 'icon-cloud-upload' },
};

export const samePath = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

// The label of an entry: its row's catalog text; an entry without row shows
// its own name (the locally built one in the current language).
export function menuLabel(entry: MenuEntry): string {
  const row = NAV[entry.path];
  return row ? tm(row.label) : (localLabel(entry) ?? entry.name);
}
