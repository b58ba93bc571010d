// The UI's own choices in the web view's local storage.
import { env } from '../runtime';

export const KEYS = {
  token: 'k-token',
  region: 'cxs-addr',
  hxpPath: 'hxp-path',
  plcPath: 'plc-path',
  windowSize: () => `window-size-${env.APP_LOCALE}`,
  remembered: () => `pwd:key:${env.APP_LOCALE}`,
};

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the choice lives for this page only
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // nothing stored
  }
}
