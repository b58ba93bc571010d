// The request client of every screen: paths on the UI's own origin
// ("/cxs/..."), which the back end passes on to the selected server. It adds
// the session token, breaks GET caches, trims texts, raises the paging
// event, keeps a renewed token, and turns failures into one of three
// answers: a toast by this layer (known HTTP-like codes), a return to the
// start (an expired session), or { ok: false, result: code } for the screen.
import { appBridge } from '../runtime';
import { uiLog } from '../runtime/log';
import { msg, t, tm } from '../locales';
import { toast } from '../ui/feedback';
import { nav } from '../ui/location';
import { KEYS, readKey, writeKey } from '../ui/storage';
import { emitPaging, isNewest, takeTicket } from './paging';

export type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
export type Query = Record<string, unknown>;

// The server's reply envelope for writes and failing reads.
export interface Envelope<T = unknown> {
  ok: boolean;
  result?: T;
}

export interface Failure {
  ok: false;
  result?: string;
}

export interface CallOptions {
  // Answers a 401 to the caller (a read with an empty result, a write with
  // { ok: false, result: "401" }) instead of returning to the start. The
  // start-up's own requests need it: returning to the start there would
  // ask the same question again without end.
  unauthorizedAsEmpty?: boolean;
}

const SYSTEM_ERROR = msg('dPOXhR', '系统错误');

export const ERROR_TEXTS: Record<string, { id: string; defaultMessage: string }> = {
  '400': msg('6a0yLJ', '请求无效，请截图发送给管理员，谢谢！'),
  '403': msg('1eW8Zb', '没有访问权限，请联系管理员！'),
  '404': msg('+ZtVIg', '[404] 服务未找到，测试过吗？'),
  '405': msg('lWS5Vb', '[405] 服务未找到，测试过吗？'),
  '408': msg('h60Ft8', '请求超时，请检查网速后重试，谢谢！'),
  '409': msg('mBtj+a', '数据已存在，请确认后重新提交，谢谢！'),
  '413': msg('nZoXV3', '文件过大，请确认后重试，谢谢！'),
  '500': msg('8Ry6ql', '系统错误，请稍后重试或联系管理员，谢谢！'),
  '503': msg('n/TNFy', '系统未就绪，请稍后重试或联系管理员，谢谢！'),
  '504': msg('n/TNFy', '系统未就绪，请稍后重试或联系管理员，谢谢！'),
};

export function isFailure(v: unknown): v is Failure {
  return typeof v === 'object' && v !== null && (v as { ok?: unknown }).ok === false;
}

function trimTexts<T>(value: T): T {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) out[k] = typeof v === 'string' ? v.trim() : v;
  return out as T;
}

export function withCacheBreaker(path: string): string {
  return `${path}${path.includes('?') ? '&' : '?'}_=${Math.random()}`;
}

function encodeQuery(query?: Query): string {
  if (!query) return '';
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) {
    if (v === undefined || v === null) continue;
    p.append(k, typeof v === 'object' ? JSON.stringify(v) : String(v));
  }
  return p.toString();
}

// Failures this layer has already told the user about (a toast, or the
// return to the start). Both they and a refusal without a code reach the
// screen as { ok: false }; only the latter still needs the screen's word.
const told = new WeakSet<object>();
function toldOf<T extends object>(f: T): T {
  told.add(f);
  return f;
}
export const alreadyTold = (r: unknown): boolean => typeof r === 'object' && r !== null && told.has(r);

export function mapError(code: string, method: Method, path: string, opts: CallOptions = {}): Failure | undefined {
  // Not every failure reaches the user as a message (a screen may show
  // nothing for a code it does not know): the log keeps each one.
  uiLog.warn('request failed', { method, path, code });
  if (code === '401' && !(method === 'POST' && path === '/cxs/sign-in')) {
    if (opts.unauthorizedAsEmpty) return method === 'GET' ? undefined : { ok: false, result: code };
    nav.reloadToStart();
    return toldOf({ ok: false as const });
  }
  const text = ERROR_TEXTS[code];
  if (text) {
    toast.error(`${tm(SYSTEM_ERROR)}: ${t(text.id, text.defaultMessage)}`);
    return method === 'GET' ? undefined : toldOf({ ok: false as const });
  }
  return { ok: false, result: code };
}

function handOver(token: string) {
  void Promise.resolve()
    .then(() => appBridge.putSid(token))
    .catch(() => undefined);
}

async function send(method: Method, path: string, query?: Query, body?: unknown, opts: CallOptions = {}): Promise<unknown> {
  const headers: Record<string, string> = {};
  const token = readKey(KEYS.token);
  if (token) {
    headers['k-token'] = token;
    handOver(token);
  }
  let url = method === 'GET' ? withCacheBreaker(path) : path;
  const q = query ? trimTexts(query) : undefined;
  const qs = encodeQuery(q);
  if (qs) url += `${url.includes('?') ? '&' : '?'}${qs}`;
  let payload: string | undefined;
  if (body !== undefined && method !== 'GET') {
    payload = JSON.stringify(method === 'DELETE' ? body : trimTexts(body));
    headers['Content-Type'] = 'application/json';
  }

  const pk = q?.pk === undefined || q.pk === null || q.pk === '' ? '' : String(q.pk);
  const ticket = pk ? takeTicket(pk) : 0;
  let res: Response;
  try {
    res = await fetch(url, { method, headers, body: payload });
  } catch {
    // No reply at all: the back end or its way to the server is down.
    return mapError('503', method, path, opts);
  }
  if (!res.ok) return mapError(String(res.status), method, path, opts);

  const px = res.headers.get('px');
  if (pk && px && isNewest(pk, ticket)) emitPaging(pk, px);
  const renewed = res.headers.get('k-token');
  if (renewed) {
    writeKey(KEYS.token, renewed);
    handOver(renewed);
  }

  const text = await res.text().catch(() => '');
  let data: unknown;
  if (text !== '') {
    try {
      data = JSON.parse(text);
    } catch {
      data = text;
    }
  }
  if (isFailure(data)) {
    const code = data.result;
    if (code === undefined || code === null) {
      uiLog.warn('request failed', { method, path, code: 'none' });
      return { ok: false };
    }
    return mapError(String(code), method, path, opts);
  }
  // A write answered without a body has still succeeded: only a literal
  // ok false is a failure.
  if (data === undefined && method !== 'GET') return { ok: true };
  return data;
}

export const request = {
  get: <T>(path: string, query?: Query, opts?: CallOptions) =>
    send('GET', path, query, undefined, opts) as Promise<T | Failure | undefined>,
  post: <T = unknown>(path: string, body?: unknown, opts?: CallOptions) =>
    send('POST', path, undefined, body, opts) as Promise<Envelope<T>>,
  put: <T = unknown>(path: string, body?: unknown) => send('PUT', path, undefined, body) as Promise<Envelope<T>>,
  patch: <T = unknown>(path: string, body?: unknown) => send('PATCH', path, undefined, body) as Promise<Envelope<T>>,
  delete: <T = unknown>(path: string, body?: unknown) => send('DELETE', path, undefined, body) as Promise<Envelope<T>>,
};

// The data of a read, or nothing when it failed.
export function dataOf<T>(r: T | Failure | undefined): T | undefined {
  return isFailure(r) ? undefined : r;
}
