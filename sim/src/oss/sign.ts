// Request signatures of the object storage: the HMAC-SHA1 header and query
// forms and the HMAC-SHA256 ("OSS4") header form, checked against the local
// key pair.
import crypto from 'node:crypto';
import type http from 'node:http';

export interface KeyPair {
  id: string;
  secret: string;
}

export interface SignCheck {
  ok: boolean;
  code?: string; // the service's error code
  message?: string;
  stringToSign?: string;
}

// Query parameters that take part in the signed resource of the SHA1 form.
const SUB_RESOURCES = new Set([
  'acl',
  'uploads',
  'location',
  'cors',
  'logging',
  'website',
  'referer',
  'lifecycle',
  'delete',
  'append',
  'tagging',
  'objectMeta',
  'uploadId',
  'partNumber',
  'security-token',
  'position',
  'img',
  'style',
  'styleName',
  'replication',
  'replicationProgress',
  'replicationLocation',
  'cname',
  'bucketInfo',
  'comp',
  'qos',
  'live',
  'status',
  'vod',
  'startTime',
  'endTime',
  'symlink',
  'x-oss-process',
  'response-content-type',
  'response-content-language',
  'response-expires',
  'response-cache-control',
  'response-content-disposition',
  'response-content-encoding',
  'restore',
  'callback',
  'callback-var',
  'versions',
  'versioning',
  'versionId',
  'sequential',
  'continuation-token',
  'regionList',
  'cloudboxes',
  'stat',
]);

const SKEW_MS = 15 * 60_000;

function header(req: http.IncomingMessage, name: string): string {
  const v = req.headers[name];
  return Array.isArray(v) ? v.join(',') : (v ?? '');
}

function ossHeaders(req: http.IncomingMessage): string {
  return Object.keys(req.headers)
    .filter((k) => k.startsWith('x-oss-'))
    .sort()
    .map((k) => `${k}:${header(req, k).trim()}\n`)
    .join('');
}

function resourceV1(bucket: string, key: string, query: URLSearchParams): string {
  let res = bucket ? `/${bucket}/${key}` : '/';
  const subs = [...query.keys()].filter((k) => SUB_RESOURCES.has(k)).sort();
  if (subs.length) {
    res +=
      '?' +
      subs
        .map((k) => {
          const v = query.get(k);
          return v ? `${k}=${v}` : k;
        })
        .join('&');
  }
  return res;
}

const b64sha1 = (secret: string, text: string) => crypto.createHmac('sha1', secret).update(text, 'utf8').digest('base64');

function same(a: string, b: string): boolean {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

/** The key id a request was signed with, in any of the three forms ("" when unsigned). */
export function keyIdOf(req: http.IncomingMessage, query: URLSearchParams): string {
  const auth = header(req, 'authorization');
  if (auth.startsWith('OSS ')) return /^OSS ([^:]+):/.exec(auth)?.[1] ?? '';
  if (auth.startsWith('OSS4-HMAC-SHA256 ')) return /Credential=([^/,\s]+)/.exec(auth)?.[1] ?? '';
  return query.get('OSSAccessKeyId') ?? '';
}

// A signature that does not match tells the client what the server signed.
const mismatch = (
  stringToSign: string,
  message = 'The request signature we calculated does not match the signature you provided.',
): SignCheck => ({
  ok: false,
  code: 'SignatureDoesNotMatch',
  message,
  stringToSign,
});

// The refusals that each form of signing gives in the same words.
const UNKNOWN_KEY: SignCheck = {
  ok: false,
  code: 'InvalidAccessKeyId',
  message: 'The OSS Access Key Id you provided does not exist in our records.',
};
const SKEWED: SignCheck = {
  ok: false,
  code: 'RequestTimeTooSkewed',
  message: 'The difference between the request time and the current time is too large.',
};

/** Checks a request against the key pair it names among pairs. */
export function checkSignature(
  req: http.IncomingMessage,
  query: URLSearchParams,
  bucket: string,
  key: string,
  pairs: KeyPair | KeyPair[],
  now = Date.now(),
): SignCheck {
  const id = keyIdOf(req, query);
  const keys = (Array.isArray(pairs) ? pairs : [pairs]).find((p) => p.id === id) ?? { id: '\u0000', secret: '\u0000' };
  const auth = header(req, 'authorization');
  const method = (req.method ?? 'GET').toUpperCase();
  if (auth.startsWith('OSS ')) {
    const m = /^OSS ([^:]+):(.+)$/.exec(auth);
    if (!m) return { ok: false, code: 'InvalidArgument', message: 'Authorization header is invalid.' };
    if (m[1] !== keys.id) return { ...UNKNOWN_KEY };
    const date = header(req, 'date') || header(req, 'x-oss-date');
    const t = Date.parse(date);
    if (!date || Number.isNaN(t)) return { ok: false, code: 'AccessDenied', message: 'OSS authentication requires a valid Date.' };
    if (Math.abs(now - t) > SKEW_MS) return { ...SKEWED };
    const sts = `${method}\n${header(req, 'content-md5')}\n${header(req, 'content-type')}\n${header(req, 'date')}\n${ossHeaders(req)}${resourceV1(bucket, key, query)}`;
    if (!same(b64sha1(keys.secret, sts), m[2]))
      return mismatch(
        sts,
        'The request signature we calculated does not match the signature you provided. Check your key and signing method.',
      );
    return { ok: true };
  }
  if (auth.startsWith('OSS4-HMAC-SHA256 ')) return checkV4(req, query, bucket, key, keys, auth, method, now);
  if (query.has('OSSAccessKeyId')) {
    if (query.get('OSSAccessKeyId') !== keys.id) return { ...UNKNOWN_KEY };
    const expires = Number(query.get('Expires'));
    if (!expires || expires * 1000 < now) return { ok: false, code: 'AccessDenied', message: 'Request has expired.' };
    const sts = `${method}\n${header(req, 'content-md5')}\n${header(req, 'content-type')}\n${expires}\n${ossHeaders(req)}${resourceV1(bucket, key, query)}`;
    if (!same(b64sha1(keys.secret, sts), query.get('Signature') ?? '')) return mismatch(sts);
    return { ok: true };
  }
  return { ok: false, code: 'AccessDenied', message: 'You have no right to access this object because of bucket acl.' };
}

const enc = (s: string) => encodeURIComponent(s).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);

function checkV4(
  req: http.IncomingMessage,
  query: URLSearchParams,
  bucket: string,
  key: string,
  keys: KeyPair,
  auth: string,
  method: string,
  now: number,
): SignCheck {
  const fields = Object.fromEntries(
    auth
      .slice('OSS4-HMAC-SHA256 '.length)
      .split(',')
      .map((p) => p.trim().split('=') as [string, string])
      .map(([k, ...v]) => [k, v.join('=')]),
  );
  const cred = (fields.Credential ?? '').split('/');
  if (cred.length !== 5 || cred[3] !== 'oss' || cred[4] !== 'aliyun_v4_request')
    return { ok: false, code: 'InvalidArgument', message: 'Invalid credential in Authorization header.' };
  if (cred[0] !== keys.id) return { ...UNKNOWN_KEY };
  const stamp = header(req, 'x-oss-date');
  const t = Date.parse(stamp.replace(/^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/, '$1-$2-$3T$4:$5:$6Z'));
  if (!stamp || Number.isNaN(t)) return { ok: false, code: 'AccessDenied', message: 'x-oss-date is required.' };
  if (Math.abs(now - t) > SKEW_MS) return { ...SKEWED };
  const additional = (fields.AdditionalHeaders ?? '')
    .split(';')
    .map((h: string) => h.trim().toLowerCase())
    .filter(Boolean);
  const names = new Set<string>(additional);
  for (const k of Object.keys(req.headers)) if (k.startsWith('x-oss-') || k === 'content-type' || k === 'content-md5') names.add(k);
  const canonHeaders = [...names]
    .sort()
    .map((k) => `${k}:${header(req, k).trim()}\n`)
    .join('');
  const uri = '/' + (bucket ? `${enc(bucket)}/` : '') + key.split('/').map(enc).join('/');
  const canonQuery = [...query.entries()]
    .map(([k, v]) => [enc(k), v ? enc(v) : ''] as const)
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
    .map(([k, v]) => (v ? `${k}=${v}` : k))
    .join('&');
  const payload = header(req, 'x-oss-content-sha256') || 'UNSIGNED-PAYLOAD';
  const canonical = `${method}\n${uri}\n${canonQuery}\n${canonHeaders}\n${additional.join(';')}\n${payload}`;
  const scope = `${cred[1]}/${cred[2]}/oss/aliyun_v4_request`;
  const sts = `OSS4-HMAC-SHA256\n${stamp}\n${scope}\n${crypto.createHash('sha256').update(canonical).digest('hex')}`;
  let k = crypto
    .createHmac('sha256', 'aliyun_v4' + keys.secret)
    .update(cred[1])
    .digest();
  for (const part of [cred[2], 'oss', 'aliyun_v4_request']) k = crypto.createHmac('sha256', k).update(part).digest();
  const sig = crypto.createHmac('sha256', k).update(sts).digest('hex');
  if (!same(sig, fields.Signature ?? '')) return mismatch(sts);
  return { ok: true };
}

/** Signs a request in the SHA1 header form (used by the tests and the walk). */
export function signV1(
  keys: KeyPair,
  method: string,
  resource: string,
  date: string,
  extra: { contentMd5?: string; contentType?: string; ossHeaders?: Record<string, string> } = {},
): string {
  const oh = Object.entries(extra.ossHeaders ?? {})
    .map(([k, v]) => [k.toLowerCase(), v] as const)
    .sort()
    .map(([k, v]) => `${k}:${v.trim()}\n`)
    .join('');
  const sts = `${method}\n${extra.contentMd5 ?? ''}\n${extra.contentType ?? ''}\n${date}\n${oh}${resource}`;
  return `OSS ${keys.id}:${b64sha1(keys.secret, sts)}`;
}
