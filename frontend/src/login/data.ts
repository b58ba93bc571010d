// Server calls of the sign-in pages, the network preparation after a
// sign-in, and the remembered account.
import { uiLog, type Ack } from '../runtime';
import { msg } from '../locales';
import { dataOf, request } from '../request/request';
import type { CodeTexts } from '../request/notify';
import { KEYS, readKey, writeKey } from '../ui/storage';
import { App, appBridge, safeAck } from '../runtime';
import type { QrRecord, Remembered, ResetBody, RootRecord, SignInBody, SignUpBody } from './type';

export async function setCxsAddr(label: string): Promise<Ack<null>> {
  writeKey(KEYS.region, label);
  return safeAck(() => App.SetCxsAddr(label));
}

export const signIn = (body: SignInBody) => request.post('/cxs/sign-in', body);
export const getRoot = () => request.get<RootRecord>('/cxs/ctl/root');
export const getSignQr = () => request.get<QrRecord>('/cxs/wxa-sign-qr');
export const wxaCodeIn = (code: string, vid: string) =>
  request.post<string>(`/cxs/wxa-code-in/${encodeURIComponent(code)}?vid=${encodeURIComponent(vid)}`);
export const signCaptcha = (email: string) => request.post('/cxs/sign-captcha', { email });
export const signUp = (body: SignUpBody) => request.post('/cxs/sign-up', body);
export const pwdCaptcha = (email: string) => request.post('/cxs/pwd-captcha', { email });
export const resetPass = (body: ResetBody) => request.put('/cxs/pass', body);

export const SIGN_UP_CODES: CodeTexts = {
  NG_EXPIRED: msg('WTVryD', '验证码已过期'),
  NG_CAPTCHA: msg('KI7oFu', '验证码错误'),
  NG_IDENT: msg('anRUtf', '账号已存在'),
  'used unique key': msg('anRUtf', '账号已存在'),
};

export const RESET_CODES: CodeTexts = {
  NG_CAPTCHA: msg('KI7oFu', '验证码错误'),
  NG_EXPIRED: msg('WTVryD', '验证码已过期'),
  NG_IDENT: msg('GOmzD8', '账号不存在'),
};

export const OPERATION_FAILED = msg('rXmQKW', '操作失败');

// After a sign-in: the server's private root for the ZeroTier service,
// then leaving the networks of an earlier session.
export async function prepareNetwork(): Promise<Ack> {
  const root = dataOf(await getRoot());
  if (!root || typeof root.world !== 'string' || root.world === '') return { data: null, err: 'NG_ROOT' };
  const made = await safeAck(() => appBridge.makeZnRoot(root.world, root.conf ?? ''));
  if (made.err) return made;
  return safeAck(appBridge.resetUNet);
}

// The password is kept only as the back end protected it for this
// operating-system user; the clear text never reaches the storage.
const protectText = (text: string) => App.ProtectText(text);
const unprotectText = (text: string) => App.UnprotectText(text);

export async function rememberAccount(account: Remembered | null): Promise<void> {
  if (!account) {
    writeKey(KEYS.remembered(), '');
    return;
  }
  const sealed = await safeAck(() => protectText(account.token));
  if (sealed.err || typeof sealed.data !== 'string' || sealed.data === '') {
    uiLog.warn('remember account: password not protected, keeping the account only', { err: sealed.err });
    writeKey(KEYS.remembered(), JSON.stringify({ ident: account.ident, token: '' }));
    return;
  }
  writeKey(KEYS.remembered(), JSON.stringify({ ident: account.ident, token: sealed.data }));
}

export async function readRemembered(): Promise<Remembered | null> {
  const raw = readKey(KEYS.remembered());
  if (!raw) return null;
  let stored: { ident?: unknown; token?: unknown };
  try {
    stored = JSON.parse(raw) as typeof stored;
  } catch {
    return null;
  }
  if (typeof stored?.ident !== 'string' || stored.ident === '') return null;
  let token = '';
  if (typeof stored.token === 'string' && stored.token !== '') {
    const plain = await safeAck(() => unprotectText(stored.token as string));
    if (!plain.err && typeof plain.data === 'string') token = plain.data;
  }
  return { ident: stored.ident, token };
}

export const PHONE = /^1[3-9]\d{9}$/;
