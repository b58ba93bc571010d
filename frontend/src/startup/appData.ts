// The start-up: select the stored region, build the message table, check
// the ZeroTier client, look for a newer release, read the signed-in user and
// the menus. Runs once per load of the UI, before the first screen.
import { env } from '../runtime';
import { applyLanguage, msg, tm } from '../locales';
import { KEYS, readKey, writeKey } from '../ui/storage';
import { App, appBridge, safeAck, safeText } from '../runtime';
import { firstLang } from './langs';
import { getLoginUserInfo, getMenus } from './data';
import type { AppData, MenuEntry, UpdateRecord, User } from './type';

export function regionLabels(cxsAddr: string = env.CXS_ADDR): string[] {
  return cxsAddr
    .split(',')
    .map((entry) => entry.split('|')[0].trim())
    .filter((label) => label !== '');
}

// The stored label when the profile still lists it, else the first.
export function pickRegion(stored: string | null, labels: string[]): string {
  return stored && labels.includes(stored) ? stored : (labels[0] ?? '');
}

export function isUser(v: unknown): v is User {
  return typeof v === 'object' && v !== null && typeof (v as User).uid === 'number';
}

// Entries built here rather than by the server, with the catalog text of
// their label: the navigation names them in the current language, also
// after a language switch.
const LOCAL_LABELS = new WeakMap<MenuEntry, { id: string; defaultMessage: string }>();
const AUDIT = msg('xNuFFG', '审核管理');

export function adminMenus(): MenuEntry[] {
  const entry = { path: '/top/audit', name: tm(AUDIT) };
  LOCAL_LABELS.set(entry, AUDIT);
  return [entry];
}

export function localLabel(entry: MenuEntry): string | undefined {
  const d = LOCAL_LABELS.get(entry);
  return d ? tm(d) : undefined;
}

export interface StartResult {
  data: AppData;
  // The ZeroTier check's error when it failed (the error dialog shows it).
  ztErr?: string;
}

let current: AppData = {};
export const getAppData = (): AppData => current;

export async function loadAppData(): Promise<StartResult> {
  const region = pickRegion(readKey(KEYS.region), regionLabels());
  if (region) {
    writeKey(KEYS.region, region);
    await safeAck(() => App.SetCxsAddr(region));
  }

  applyLanguage(await safeText(App.GetAppLang, firstLang(env.APP_LANGS)));

  const vid = await safeAck(appBridge.znVid);
  if (vid.err || !vid.data) {
    current = {};
    return { data: current, ztErr: vid.err };
  }

  const newApp = await safeAck(appBridge.getNewApp);
  const app = newApp.err ? undefined : ((newApp.data as UpdateRecord | null) ?? undefined);

  const user = await getLoginUserInfo({ unauthorizedAsEmpty: true });
  if (!isUser(user)) {
    current = { vid: vid.data, app };
    return { data: current };
  }
  let menus: MenuEntry[];
  if (user.uid === 1) menus = adminMenus();
  else {
    const list = await getMenus();
    menus = Array.isArray(list) ? list : [];
  }
  current = { user, menus, vid: vid.data, app };
  return { data: current };
}
