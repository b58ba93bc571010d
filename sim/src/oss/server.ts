// The object storage: for the simulated cloud one private bucket with the
// releases of each edition under its prefix; run alone, a folder of buckets
// (store.ts). Listed with prefix and delimiter, downloaded with the
// service's entity tag and CRC-64 headers, uploaded whole by a key allowed
// to write.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import type net from 'node:net';
import { closeServer, listen, sleep } from '../http.ts';
import type { Faults } from '../faults.ts';
import { crc64 } from './crc64.ts';
import { checkSignature, keyIdOf, type KeyPair } from './sign.ts';
import { fixedStore, type ObjectSource, type ObjectStore } from './store.ts';

export type { ObjectSource } from './store.ts';

export const BUCKET = 'r7-cx-app';
export const LOCAL_KEYS: KeyPair = { id: 'LTAIlocalcloudtestkey001', secret: 'localcloudtestsecretkey0000001' };

interface Meta {
  data: Buffer;
  md5: string;
  crc: string;
}

export interface OssOptions {
  host: string;
  port: number;
  keys: KeyPair | KeyPair[];
  /** Ids of the keys that may upload (to a store that takes uploads). */
  writers?: string[];
  /** The releases, in the one bucket BUCKET; or store, which wins. */
  objects?: ObjectSource[];
  store?: ObjectStore;
  faults: Faults;
}

const xmlEsc = (v: string) => v.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]!);

export class OssServer {
  private server?: http.Server;
  private cache = new Map<string, Meta>();
  private store: ObjectStore;
  port = 0;

  constructor(private o: OssOptions) {
    this.store = o.store ?? fixedStore(BUCKET, o.objects ?? []);
  }

  private meta(bucket: string, src: ObjectSource): Meta {
    const data = src.bytes();
    const id = `${bucket}/${src.key}`;
    const hit = this.cache.get(id);
    if (hit && hit.data.length === data.length && hit.data.equals(data)) return hit;
    const m = { data, md5: crypto.createHash('md5').update(data).digest('hex').toUpperCase(), crc: crc64(data) };
    this.cache.set(id, m);
    return m;
  }

  async start() {
    this.server = http.createServer(
      (req, res) =>
        void this.handle(req, res).catch((e) => {
          console.error('[sim] oss', e);
          if (!res.headersSent) this.error(res, 500, 'InternalError', 'We encountered an internal error.', '');
          else res.destroy();
        }),
    );
    this.port = await listen(this.server, this.o.host, this.o.port);
  }

  async stop() {
    if (this.server) await closeServer(this.server);
  }

  private requestId() {
    return crypto.randomBytes(12).toString('hex').toUpperCase();
  }

  private error(res: http.ServerResponse, status: number, code: string, message: string, resource: string, extra = '') {
    const id = this.requestId();
    const bucket = resource.split('/')[1] || BUCKET;
    const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error>\n  <Code>${code}</Code>\n  <Message>${xmlEsc(message)}</Message>\n  <RequestId>${id}</RequestId>\n  <HostId>${xmlEsc(bucket)}.oss.local</HostId>\n${extra}  <Resource>${xmlEsc(resource)}</Resource>\n</Error>\n`;
    res.writeHead(status, {
      'Content-Type': 'application/xml',
      'Content-Length': String(Buffer.byteLength(body)),
      'x-oss-request-id': id,
      Server: 'AliyunOSS',
    });
    res.end(body);
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse) {
    const url = new URL(req.url ?? '/', 'http://oss.local');
    const host = (req.headers.host ?? '').split(':')[0];
    let bucket = '';
    let key = '';
    // Both address styles: "bucket.host/key" and "host/bucket/key".
    const path = decodeURIComponent(url.pathname);
    const named = this.store.buckets().find((b) => host.startsWith(`${b}.`));
    if (named) {
      bucket = named;
      key = path.slice(1);
    } else {
      const parts = path.slice(1).split('/');
      bucket = parts.shift() ?? '';
      key = parts.join('/');
    }
    const method = (req.method ?? 'GET').toUpperCase();
    const resource = `/${bucket}/${key}`;
    const upload = method === 'PUT' && !!key && !!this.store.put;
    if (upload && url.search) return this.error(res, 400, 'NotImplemented', 'Only whole-object uploads are accepted here.', resource);
    if (upload && req.headers['content-length'] === undefined)
      return this.error(res, 411, 'MissingContentLength', 'You must provide the Content-Length HTTP header.', resource);
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const sent = Buffer.concat(chunks);
    const sig = checkSignature(req, url.searchParams, bucket, key, this.o.keys);
    if (!sig.ok) {
      const extra = sig.stringToSign ? `  <StringToSign>${xmlEsc(sig.stringToSign)}</StringToSign>\n` : '';
      return this.error(res, sig.code === 'InvalidArgument' ? 400 : 403, sig.code!, sig.message!, resource, extra);
    }
    if (!bucket) {
      if (method !== 'GET')
        return this.error(res, 405, 'MethodNotAllowed', 'The specified method is not allowed against this resource.', '/');
      return this.xml(
        res,
        `<ListAllMyBucketsResult><Owner><ID>1</ID><DisplayName>1</DisplayName></Owner><Buckets>${this.store
          .buckets()
          .map(
            (b) =>
              `<Bucket><Name>${xmlEsc(b)}</Name><Location>oss-cn-shanghai</Location><CreationDate>2024-01-01T00:00:00.000Z</CreationDate><StorageClass>Standard</StorageClass></Bucket>`,
          )
          .join('')}</Buckets></ListAllMyBucketsResult>`,
      );
    }
    const objects = this.store.objects(bucket);
    if (!objects) return this.error(res, 404, 'NoSuchBucket', 'The specified bucket does not exist.', resource);
    if (!key) {
      if (method !== 'GET')
        return this.error(res, 405, 'MethodNotAllowed', 'The specified method is not allowed against this resource.', resource);
      if (url.searchParams.has('location')) return this.xml(res, `<LocationConstraint>oss-cn-shanghai</LocationConstraint>`);
      if (url.searchParams.has('bucketInfo'))
        return this.xml(
          res,
          `<BucketInfo><Bucket><Name>${xmlEsc(bucket)}</Name><Location>oss-cn-shanghai</Location><StorageClass>Standard</StorageClass></Bucket></BucketInfo>`,
        );
      return this.list(res, bucket, objects, url.searchParams);
    }
    if (upload) {
      if (!(this.o.writers ?? []).includes(keyIdOf(req, url.searchParams)))
        return this.error(res, 403, 'AccessDenied', 'You have no right to access this object because of bucket acl.', resource);
      const md5 = crypto.createHash('md5').update(sent).digest();
      const given = req.headers['content-md5'];
      if (given !== undefined && given !== md5.toString('base64'))
        return this.error(res, 400, 'InvalidDigest', 'The Content-MD5 you specified was invalid.', resource);
      this.store.put!(bucket, key, sent);
      res.writeHead(200, {
        ETag: `"${md5.toString('hex').toUpperCase()}"`,
        'Content-Length': '0',
        'x-oss-request-id': this.requestId(),
        Server: 'AliyunOSS',
      });
      return res.end();
    }
    if (method !== 'GET' && method !== 'HEAD')
      return this.error(res, 403, 'AccessDenied', 'The bucket is read-only for this key.', resource);
    const src = objects.find((x) => x.key === key);
    if (!src) return this.error(res, 404, 'NoSuchKey', 'The specified key does not exist.', resource);
    const m = this.meta(bucket, src);
    const fault = this.o.faults.ossObjects[key];
    const headers: Record<string, string> = {
      'Content-Type': 'application/octet-stream',
      ETag: `"${m.md5}"`,
      'Last-Modified': src.lastModified.toUTCString(),
      'Accept-Ranges': 'bytes',
      'x-oss-hash-crc64ecma': m.crc,
      'Content-MD5': Buffer.from(m.md5, 'hex').toString('base64'),
      'x-oss-object-type': 'Normal',
      'x-oss-storage-class': 'Standard',
      'x-oss-request-id': this.requestId(),
      Server: 'AliyunOSS',
    };
    let body = m.data;
    let status = 200;
    const range = /^bytes=(\d*)-(\d*)$/.exec(String(req.headers.range ?? ''));
    if (range && (range[1] || range[2])) {
      const size = m.data.length;
      let start = range[1] ? Number(range[1]) : size - Number(range[2]);
      let end = range[1] && range[2] ? Number(range[2]) : size - 1;
      if (start < 0) start = 0;
      end = Math.min(end, size - 1);
      if (start < size && start <= end) {
        body = m.data.subarray(start, end + 1);
        status = 206;
        headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
      }
    }
    const inm = String(req.headers['if-none-match'] ?? '');
    if (inm && inm.replace(/"/g, '') === m.md5) {
      res.writeHead(304, headers);
      return res.end();
    }
    if (fault === 'badcrc') headers['x-oss-hash-crc64ecma'] = String((BigInt(m.crc) + 1n) % (1n << 64n));
    if (fault === 'nocrc' || fault === 'corrupt') {
      delete headers['x-oss-hash-crc64ecma'];
      delete headers['Content-MD5'];
    }
    if (fault === 'corrupt' && body.length) {
      body = Buffer.from(body);
      body[body.length >> 1] ^= 0x01;
    }
    if (fault === 'nolength' && method === 'GET') return this.sendUnsized(res.socket!, status, headers, body);
    headers['Content-Length'] = String(body.length);
    res.writeHead(status, headers);
    if (method === 'HEAD') return res.end();
    if (fault === 'cut') {
      res.write(body.subarray(0, body.length >> 1), () => res.socket?.destroy());
      return;
    }
    if (fault === 'slow') {
      for (let i = 0; i < body.length; i += 4096) {
        if (res.destroyed) return;
        res.write(body.subarray(i, i + 4096));
        await sleep(100);
      }
      return res.end();
    }
    const rate = this.o.faults.ossRate;
    if (rate <= 0) return res.end(body);
    // A slow link: chunks spread over time so that progress is visible.
    const chunk = Math.max(1024, Math.floor(rate / 10));
    for (let i = 0; i < body.length; i += chunk) {
      if (res.destroyed) return;
      res.write(body.subarray(i, i + chunk));
      await sleep(100);
    }
    res.end();
  }

  // A body without a length whose end is the end of the connection (the
  // server's own framing would announce chunks).
  private sendUnsized(sock: net.Socket, status: number, headers: Record<string, string>, body: Buffer) {
    const head = [
      `HTTP/1.1 ${status} ${http.STATUS_CODES[status]}`,
      ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`),
      'Connection: close',
      '',
      '',
    ].join('\r\n');
    sock.write(head);
    sock.end(body);
  }

  private xml(res: http.ServerResponse, inner: string) {
    const body = `<?xml version="1.0" encoding="UTF-8"?>\n${inner}\n`;
    res.writeHead(200, {
      'Content-Type': 'application/xml',
      'Content-Length': String(Buffer.byteLength(body)),
      'x-oss-request-id': this.requestId(),
      Server: 'AliyunOSS',
    });
    res.end(body);
  }

  private list(res: http.ServerResponse, bucket: string, objects: ObjectSource[], q: URLSearchParams) {
    const v2 = q.get('list-type') === '2';
    const prefix = q.get('prefix') ?? '';
    const delimiter = q.get('delimiter') ?? '';
    const maxKeys = Math.min(1000, Math.max(0, Number(q.get('max-keys') ?? 100) || 100));
    const start = v2 ? (q.get('continuation-token') ?? q.get('start-after') ?? '') : (q.get('marker') ?? '');
    const urlEnc = q.get('encoding-type') === 'url';
    const e = (s: string) => (urlEnc ? encodeURIComponent(s).replace(/%2F/g, '/') : xmlEsc(s));
    const keys = objects
      .map((o) => o.key)
      .filter((k) => k.startsWith(prefix) && k > start)
      .sort();
    const contents: ObjectSource[] = [];
    const prefixes: string[] = [];
    let last = '';
    let truncated = false;
    for (const k of keys) {
      const rest = k.slice(prefix.length);
      const at = delimiter ? rest.indexOf(delimiter) : -1;
      const cp = at >= 0 ? prefix + rest.slice(0, at + delimiter.length) : '';
      // The keys under a prefix already listed count once, with it.
      if (cp && prefixes.includes(cp)) continue;
      if (contents.length + prefixes.length >= maxKeys) {
        truncated = true;
        break;
      }
      if (cp) {
        prefixes.push(cp);
        last = cp;
        continue;
      }
      contents.push(objects.find((o) => o.key === k)!);
      last = k;
    }
    const items = contents
      .map((src) => {
        const m = this.meta(bucket, src);
        return `<Contents><Key>${e(src.key)}</Key><LastModified>${src.lastModified.toISOString()}</LastModified><ETag>"${m.md5}"</ETag><Type>Normal</Type><Size>${m.data.length}</Size><StorageClass>Standard</StorageClass><Owner><ID>1283641033516515</ID><DisplayName>1283641033516515</DisplayName></Owner></Contents>`;
      })
      .join('');
    const cps = prefixes.map((p) => `<CommonPrefixes><Prefix>${e(p)}</Prefix></CommonPrefixes>`).join('');
    const head = v2
      ? `<Name>${xmlEsc(bucket)}</Name><Prefix>${e(prefix)}</Prefix><MaxKeys>${maxKeys}</MaxKeys><Delimiter>${e(delimiter)}</Delimiter><IsTruncated>${truncated}</IsTruncated><KeyCount>${contents.length + prefixes.length}</KeyCount>${truncated ? `<NextContinuationToken>${e(last)}</NextContinuationToken>` : ''}`
      : `<Name>${xmlEsc(bucket)}</Name><Prefix>${e(prefix)}</Prefix><Marker>${e(start)}</Marker><MaxKeys>${maxKeys}</MaxKeys><Delimiter>${e(delimiter)}</Delimiter><IsTruncated>${truncated}</IsTruncated>${truncated ? `<NextMarker>${e(last)}</NextMarker>` : ''}`;
    this.xml(res, `<ListBucketResult>${head}${urlEnc ? '<EncodingType>url</EncodingType>' : ''}${items}${cps}</ListBucketResult>`);
  }
}

/** The local cloud's release signing key (its public half is the local-cloud build's CORVEX_RELEASE_PUBKEY). */
const RELEASE_KEY = crypto.createPrivateKey(fs.readFileSync(new URL('../../keys/release-test.pem', import.meta.url)));

/** The maker's signature of a release as its ".sig" object holds it: base64 of the Ed25519 signature over "<key>\n<sha256 hex>\n", one line. */
export function releaseSignature(key: string, data: Buffer, privateKey: crypto.KeyObject = RELEASE_KEY): Buffer {
  const msg = `${key}\n${crypto.createHash('sha256').update(data).digest('hex')}\n`;
  return Buffer.from(`${crypto.sign(null, Buffer.from(msg), privateKey).toString('base64')}\n`);
}

/** Each release followed by its signature object, signed over the bytes served at the time. */
function withSignatures(objects: ObjectSource[]): ObjectSource[] {
  return objects.flatMap((o) =>
    o.key.endsWith('/') ? [o] : [o, { key: `${o.key}.sig`, lastModified: o.lastModified, bytes: () => releaseSignature(o.key, o.bytes()) }],
  );
}

/** The releases of both editions, each signed: an older generated one and a newer one that is the real local-cloud client when it is built. */
export function releaseObjects(bins: { global: string; cn: string }, started = new Date()): ObjectSource[] {
  const day = 86400_000;
  const fake = (name: string, version: string, size: number) => () => {
    const head = Buffer.from(
      `#!/bin/sh\n# ${name} ${version}: a stand-in release of the simulated cloud\necho "${name} ${version}"\nexit 0\n`,
    );
    const pad = Buffer.alloc(Math.max(0, size - head.length));
    for (let i = 0; i < pad.length; i++) pad[i] = (i * 131 + version.length) & 0xff;
    return Buffer.concat([head, Buffer.from('#'), pad]);
  };
  const real = (file: string, name: string, version: string) => {
    let cached: { mtime: number; size: number; data: Buffer } | undefined;
    return () => {
      try {
        const st = fs.statSync(file);
        if (!cached || cached.mtime !== st.mtimeMs || cached.size !== st.size) {
          // The appended marker changes the digest, so the running client sees a newer release.
          cached = {
            mtime: st.mtimeMs,
            size: st.size,
            data: Buffer.concat([fs.readFileSync(file), Buffer.from(`\n#corvex-sim-release ${version}\n`)]),
          };
        }
        return cached.data;
      } catch {
        return fake(name, version, 3 * 1024 * 1024)();
      }
    };
  };
  const out: ObjectSource[] = [];
  for (const [ed, prefix, name, older, newer] of [
    ['global', 'Ostrel/', 'Corvex-Ostrel', '1.0.9', '1.1.0'],
    ['cn', 'bramsel/', 'Corvex_ZH', '1.0.0', '1.0.1'],
  ] as const) {
    out.push({ key: prefix, lastModified: new Date(started.getTime() - day), bytes: () => Buffer.alloc(0) });
    out.push({
      key: `${prefix}${name}_${older}`,
      lastModified: new Date(started.getTime() - 60 * day),
      bytes: fake(name, older, 2 * 1024 * 1024),
    });
    out.push({
      key: `${prefix}${name}_${newer}`,
      lastModified: new Date(started.getTime() - 2 * day),
      bytes: real(ed === 'global' ? bins.global : bins.cn, name, newer),
    });
    // Never offered: it lies in a sub-folder, although it is the newest by time.
    out.push({
      key: `${prefix}archive/${name}_9.9.9`,
      lastModified: new Date(started.getTime() - 3600_000),
      bytes: fake(name, '9.9.9', 4096),
    });
  }
  return withSignatures(out);
}
