import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { crc64 } from '../src/oss/crc64.ts';
import { BUCKET, LOCAL_KEYS, OssServer, releaseObjects } from '../src/oss/server.ts';
import type http from 'node:http';
import { checkSignature, signV1 } from '../src/oss/sign.ts';
import { noFaults } from '../src/faults.ts';

let oss: OssServer;
let base: string;
let tmp: string;
let bin: string;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sim-oss-'));
  bin = path.join(tmp, 'Corvex-Ostrel');
  fs.writeFileSync(bin, Buffer.from('\x7fELF pretend client build'));
  oss = new OssServer({
    host: '127.0.0.1',
    port: 0,
    keys: LOCAL_KEYS,
    objects: releaseObjects({ global: bin, cn: path.join(tmp, 'none') }),
    faults: noFaults(),
  });
  await oss.start();
  base = `http://127.0.0.1:${oss.port}`;
});
after(async () => {
  await oss?.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
});

function get(
  p: string,
  resource: string,
  opts: { date?: Date; keys?: typeof LOCAL_KEYS; headers?: Record<string, string>; method?: string } = {},
) {
  const date = (opts.date ?? new Date()).toUTCString();
  const method = opts.method ?? 'GET';
  return fetch(base + p, {
    method,
    headers: { Date: date, Authorization: signV1(opts.keys ?? LOCAL_KEYS, method, resource, date), ...opts.headers },
  });
}

describe('object storage', () => {
  test("CRC-64 is the service's ECMA variant", () => {
    assert.equal(crc64(Buffer.from('123456789')), BigInt('0x995DC9BBDF1939FA').toString());
    assert.equal(crc64(Buffer.alloc(0)), '0');
  });

  test('requests need a valid signature of the local key pair', async () => {
    const cases: [string, RequestInit | undefined, number, string][] = [
      ['no signature', undefined, 403, 'AccessDenied'],
      [
        'other key id',
        {
          headers: {
            Date: new Date().toUTCString(),
            Authorization: signV1({ id: 'LTAIother', secret: LOCAL_KEYS.secret }, 'GET', `/${BUCKET}/`, new Date().toUTCString()),
          },
        },
        403,
        'InvalidAccessKeyId',
      ],
      [
        'wrong secret',
        {
          headers: {
            Date: new Date().toUTCString(),
            Authorization: signV1({ id: LOCAL_KEYS.id, secret: 'x' }, 'GET', `/${BUCKET}/`, new Date().toUTCString()),
          },
        },
        403,
        'SignatureDoesNotMatch',
      ],
    ];
    for (const [what, init, status, code] of cases) {
      const r = await fetch(`${base}/${BUCKET}/?prefix=Ostrel/&delimiter=/`, init);
      assert.equal(r.status, status, what);
      assert.match(await r.text(), new RegExp(`<Code>${code}</Code>`), what);
    }
    const old = await get(`/${BUCKET}/?prefix=Ostrel/`, `/${BUCKET}/`, { date: new Date(Date.now() - 3600_000) });
    assert.match(await old.text(), /RequestTimeTooSkewed/);
  });

  // Known answers, so that a fault shared by signV1 and the server's check
  // cannot pass. Each signature was computed once outside this code, over
  // the string-to-sign the scheme defines (verb, Content-MD5, Content-Type,
  // Date or Expires, the sorted lower-case x-oss- headers as "name:value\n",
  // then the resource with its sorted sub-resources):
  //   printf '%s' "$STS" | openssl dgst -sha1 -hmac vector-secret-0001 -binary | base64
  test("SHA1 signatures match known answers, in signV1 and in the server's check", () => {
    const keys = { id: 'LTAIvectorkey0001', secret: 'vector-secret-0001' };
    const date = 'Wed, 28 May 2025 08:00:00 GMT';
    const vectors = [
      {
        what: 'plain GET',
        method: 'GET',
        key: 'Ostrel/Corvex-Ostrel_2.4.1_amd64.deb',
        query: '',
        resource: `/r7-cx-app/Ostrel/Corvex-Ostrel_2.4.1_amd64.deb`,
        headers: {} as Record<string, string>,
        oss: {} as Record<string, string>,
        // "GET\n\n\n" + date + "\n" + resource
        sig: 'tYJ1eZOyF8Bv/bb3O3KJD1Xyf1A=',
      },
      {
        what: 'PUT with body headers, x-oss- headers and sub-resources',
        method: 'PUT',
        key: 'bramsel/notes.txt',
        // max-keys is no sub-resource: it stays out of the signed resource.
        query: 'uploadId=0004B9894A22E5B1888A1E29F823&partNumber=2&max-keys=5',
        resource: `/r7-cx-app/bramsel/notes.txt?partNumber=2&uploadId=0004B9894A22E5B1888A1E29F823`,
        headers: { 'content-md5': 'eB5eJF1ptWaXm4bijSPyxw==', 'content-type': 'text/plain' },
        oss: { 'X-OSS-Meta-Author': 'alice', 'x-oss-magic': ' abracadabra ' },
        // "PUT\neB5eJF1ptWaXm4bijSPyxw==\ntext/plain\n" + date + "\nx-oss-magic:abracadabra\nx-oss-meta-author:alice\n" + resource
        sig: '1wSOVcVjk5YiU4LCM5BgSmvleWU=',
      },
    ];
    for (const v of vectors) {
      const auth = `OSS ${keys.id}:${v.sig}`;
      assert.equal(
        signV1(keys, v.method, v.resource, date, {
          contentMd5: v.headers['content-md5'],
          contentType: v.headers['content-type'],
          ossHeaders: v.oss,
        }),
        auth,
        v.what,
      );
      const ossLower = Object.fromEntries(Object.entries(v.oss).map(([k, x]) => [k.toLowerCase(), x]));
      const req = (authorization: string) =>
        ({ method: v.method, headers: { ...v.headers, ...ossLower, date, authorization } }) as unknown as http.IncomingMessage;
      const now = Date.parse(date);
      assert.deepEqual(checkSignature(req(auth), new URLSearchParams(v.query), 'r7-cx-app', v.key, keys, now), { ok: true }, v.what);
      const other = `OSS ${keys.id}:${v.sig.replace(/^./, (c) => (c === 'A' ? 'B' : 'A'))}`;
      assert.equal(
        checkSignature(req(other), new URLSearchParams(v.query), 'r7-cx-app', v.key, keys, now).code,
        'SignatureDoesNotMatch',
        v.what,
      );
    }
    // The query form signs Expires (1748419200 = the date above) in the Date's place:
    // "GET\n\n\n1748419200\n/r7-cx-app/Ostrel/Corvex-Ostrel_2.4.1_amd64.deb"
    const q = new URLSearchParams({ OSSAccessKeyId: keys.id, Expires: '1748419200', Signature: 'yB1Z16+PRi5YPnIbvkzjoZtBr2s=' });
    const plain = { method: 'GET', headers: {} } as unknown as http.IncomingMessage;
    assert.deepEqual(checkSignature(plain, q, 'r7-cx-app', 'Ostrel/Corvex-Ostrel_2.4.1_amd64.deb', keys, Date.parse(date) - 60_000), {
      ok: true,
    });
  });

  test('listing with prefix and delimiter keeps sub-folders out', async () => {
    const r = await get(`/${BUCKET}/?prefix=Ostrel/&delimiter=/`, `/${BUCKET}/`);
    assert.equal(r.status, 200);
    const xml = await r.text();
    const keys = [...xml.matchAll(/<Key>([^<]+)<\/Key>/g)].map((m) => m[1]);
    assert.deepEqual(keys, [
      'Ostrel/',
      'Ostrel/Corvex-Ostrel_1.0.9',
      'Ostrel/Corvex-Ostrel_1.0.9.sig',
      'Ostrel/Corvex-Ostrel_1.1.0',
      'Ostrel/Corvex-Ostrel_1.1.0.sig',
    ]);
    assert.match(xml, /<CommonPrefixes><Prefix>Ostrel\/archive\/<\/Prefix><\/CommonPrefixes>/);
    assert.match(
      xml,
      /<Key>Ostrel\/<\/Key><LastModified>[^<]+<\/LastModified><ETag>"[0-9A-F]{32}"<\/ETag><Type>Normal<\/Type><Size>0<\/Size>/,
    );
    // The newest release by time is the newer version, whatever the names.
    const times = [...xml.matchAll(/<Key>([^<]+)<\/Key><LastModified>([^<]+)</g)]
      .filter((m) => m[1] !== 'Ostrel/' && !m[1].endsWith('.sig'))
      .map((m) => [m[1], Date.parse(m[2])] as const);
    times.sort((a, b) => b[1] - a[1]);
    assert.equal(times[0][0], 'Ostrel/Corvex-Ostrel_1.1.0');
    const cn = await (await get(`/${BUCKET}/?prefix=bramsel/&delimiter=/`, `/${BUCKET}/`)).text();
    assert.match(cn, /<Key>bramsel\/Corvex_ZH_1\.0\.1<\/Key>/);
  });

  test('an object comes with its upper-case MD5 entity tag and CRC-64; ranges are served', async () => {
    const key = 'Ostrel/Corvex-Ostrel_1.1.0';
    const r = await get(`/${BUCKET}/${key}`, `/${BUCKET}/${key}`);
    assert.equal(r.status, 200);
    const data = Buffer.from(await r.arrayBuffer());
    const built = fs.readFileSync(bin);
    assert.ok(data.subarray(0, built.length).equals(built) && data.length > built.length, 'the newer release is the built client, marked');
    assert.equal(r.headers.get('etag'), `"${crypto.createHash('md5').update(data).digest('hex').toUpperCase()}"`);
    assert.equal(r.headers.get('x-oss-hash-crc64ecma'), crc64(data));
    const part = await get(`/${BUCKET}/${key}`, `/${BUCKET}/${key}`, { headers: { Range: 'bytes=4-9' } });
    assert.equal(part.status, 206);
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), data.subarray(4, 10));
    // Beside it, the maker's signature over its name and SHA-256, with the local cloud's release key.
    const sig = await get(`/${BUCKET}/${key}.sig`, `/${BUCKET}/${key}.sig`);
    assert.equal(sig.status, 200);
    const line = await sig.text();
    assert.match(line, /^[A-Za-z0-9+/]{86}==\n$/);
    const pub = crypto.createPublicKey(crypto.createPrivateKey(fs.readFileSync(new URL('../keys/release-test.pem', import.meta.url))));
    const msg = (name: string) => Buffer.from(`${name}\n${crypto.createHash('sha256').update(data).digest('hex')}\n`);
    assert.ok(crypto.verify(null, msg(key), pub, Buffer.from(line.trim(), 'base64')));
    assert.ok(!crypto.verify(null, msg('Ostrel/Corvex-Ostrel_1.0.9'), pub, Buffer.from(line.trim(), 'base64')), 'bound to its name');
    const missing = await get(`/${BUCKET}/Ostrel/none`, `/${BUCKET}/Ostrel/none`);
    assert.equal(missing.status, 404);
    assert.match(await missing.text(), /NoSuchKey/);
  });
});
