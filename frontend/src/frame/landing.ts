// Where the user lands once per load of the UI, and the roles the gate
// checks.
import { t } from '../locales';
import { toast } from '../ui/feedback';
import { appBridge, safeAck } from '../runtime';
import { bindUNet } from '../startup/data';
import type { AppData } from '../startup/type';
import type { Auth } from './contexts';

export interface Landing {
  path: string;
  auth: Auth;
}

export async function computeLanding(data: AppData): Promise<Landing> {
  const user = data.user;
  const auth: Auth = { admin: user?.uid === 1, user: !!user && user.uid !== 1 };
  let path = '/login';
  if (user) {
    const vid = await safeAck(appBridge.znVid);
    if (!vid.err && vid.data) {
      const r = await bindUNet(String(vid.data));
      if (r?.ok === true) path = data.menus?.[0]?.path || '/login';
      else toast.error(`unet  ${t('Z7/7PD', '绑定失败')}:${r?.result ?? ''}`);
    }
  }
  return { path, auth };
}

let once: Promise<Landing> | null = null;
// Computed once per load: a rebuild of the UI (language switch) keeps it.
export function landingOnce(data: AppData): Promise<Landing> {
  once ??= computeLanding(data);
  return once;
}
