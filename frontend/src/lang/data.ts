// The edition's languages and the switch, through the back end, which
// remembers the choice for later runs.
import { env } from '../runtime';
import { applyLanguage } from '../locales';
import { App, safeAck, safeText } from '../runtime';
import { firstLang } from '../startup/langs';
import type { LangEntry } from './type';

export function parseLangs(text: string): LangEntry[] {
  return text
    .split(',')
    .map((e) => e.split('|'))
    .filter((p) => p.length >= 2 && p[1].trim() !== '')
    .map(([label, code]) => ({ label: label.trim(), code: code.trim() }));
}

export const getAppLang = () => safeText(App.GetAppLang, firstLang(env.APP_LANGS));
export const getAppLangs = () => safeText(App.GetAppLangs, env.APP_LANGS);

// Remembers the language (a failure still switches this run), then builds
// the message table from what the back end now answers.
export async function switchLanguage(code: string): Promise<string> {
  await safeAck(() => App.SetAppLang(code));
  const now = await getAppLang();
  applyLanguage(now);
  return now;
}
