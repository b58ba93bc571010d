import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { crc64 } from "../src/oss/crc64.ts";
import { BUCKET, LOCAL_KEYS, OssServer, releaseObjects } from "../src/oss/server.ts";
import { signV1 } from "../src/oss/sign.ts";
import { noFaults } from "../src/faults.ts";

let oss: OssServer;
let base: string;
let tmp: string;
let bin: string;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "sim-oss-"));
  bin = path.join(tmp, "Corvex-Ostrel");
  fs.writeFileSync(bin, Buffer.from("\x7fELF pretend client build"));
  oss = new OssServer({ host: "127.0.0.1", port: 0, keys: LOCAL_KEYS, objects: releaseObjects({ global: bin, cn: path.join(tmp, "none") }), faults: noFaults() });
  await oss.start();
  base = `http://127.0.0.1:${oss.port}`;
});
after(async () => {
  await oss?.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
});

function get(p: string, resource: string, opts: { date?: Date; keys?: typeof LOCAL_KEYS; headers?: Record<string, string>; method?: string } = {}) {
  const date = (opts.date ?? new Date()).toUTCString();
  const method = opts.method ?? "GET";
  return fetch(base + p, { method, headers: { Date: date, Authorization: signV1(opts.keys ?? LOCAL_KEYS, method, resource, date), ...opts.headers } });
}

describe("object storage", () => {
  test("CRC-64 is the service's ECMA variant", () => {
    assert.equal(crc64(Buffer.from("123456789")), BigInt("0x995DC9BBDF1939FA").toString());
    assert.equal(crc64(Buffer.alloc(0)), "0");
  });

  test("requests need a valid signature of the local key pair", async () => {
    const cases: [string, RequestInit | undefined, number, string][] = [
      ["no signature", undefined, 403, "AccessDenied"],
      ["other key id", { headers: { Date: new Date().toUTCString(), Authorization: signV1({ id: "LTAIother", secret: LOCAL_KEYS.secret }, "GET", `/${BUCKET}/`, new Date().toUTCString()) } }, 403, "InvalidAccessKeyId"],
      ["wrong secret", { headers: { Date: new Date().toUTCString(), Authorization: signV1({ id: LOCAL_KEYS.id, secret: "x" }, "GET", `/${BUCKET}/`, new Date().toUTCString()) } }, 403, "SignatureDoesNotMatch"],
    ];
    for (const [what, init, status, code] of cases) {
      const r = await fetch(`${base}/${BUCKET}/?prefix=Ostrel/&delimiter=/`, init);
      assert.equal(r.status, status, what);
      assert.match(await r.text(), new RegExp(`<Code>${code}</Code>`), what);
    }
    const old = await get(`/${BUCKET}/?prefix=Ostrel/`, `/${BUCKET}/`, { date: new Date(Date.now() - 3600_000) });
    assert.match(await old.text(), /RequestTimeTooSkewed/);
  });

  test("listing with prefix and delimiter keeps sub-folders out", async () => {
    const r = await get(`/${BUCKET}/?prefix=Ostrel/&delimiter=/`, `/${BUCKET}/`);
    assert.equal(r.status, 200);
    const xml = await r.text();
    const keys = [...xml.matchAll(/<Key>([^<]+)<\/Key>/g)].map((m) => m[1]);
    assert.deepEqual(keys, ["Ostrel/", "Ostrel/Corvex-Ostrel_1.0.9", "Ostrel/Corvex-Ostrel_1.0.9.sig", "Ostrel/Corvex-Ostrel_1.1.0", "Ostrel/Corvex-Ostrel_1.1.0.sig"]);
    assert.match(xml, /<CommonPrefixes><Prefix>Ostrel\/archive\/<\/Prefix><\/CommonPrefixes>/);
    assert.match(xml, /<Key>Ostrel\/<\/Key><LastModified>[^<]+<\/LastModified><ETag>"[0-9A-F]{32}"<\/ETag><Type>Normal<\/Type><Size>0<\/Size>/);
    // The newest release by time is the newer version, whatever the names.
    const times = [...xml.matchAll(/<Key>([^<]+)<\/Key><LastModified>([^<]+)</g)].filter((m) => m[1] !== "Ostrel/" && !m[1].endsWith(".sig")).map((m) => [m[1], Date.parse(m[2])] as const);
    times.sort((a, b) => b[1] - a[1]);
    assert.equal(times[0][0], "Ostrel/Corvex-Ostrel_1.1.0");
    const cn = await (await get(`/${BUCKET}/?prefix=bramsel/&delimiter=/`, `/${BUCKET}/`)).text();
    assert.match(cn, /<Key>bramsel\/Corvex_ZH_1\.0\.1<\/Key>/);
  });

  test("an object comes with its upper-case MD5 entity tag and CRC-64; ranges are served", async () => {
    const key = "Ostrel/Corvex-Ostrel_1.1.0";
    const r = await get(`/${BUCKET}/${key}`, `/${BUCKET}/${key}`);
    assert.equal(r.status, 200);
    const data = Buffer.from(await r.arrayBuffer());
    const built = fs.readFileSync(bin);
    assert.ok(data.subarray(0, built.length).equals(built) && data.length > built.length, "the newer release is the built client, marked");
    assert.equal(r.headers.get("etag"), `"${crypto.createHash("md5").update(data).digest("hex").toUpperCase()}"`);
    assert.equal(r.headers.get("x-oss-hash-crc64ecma"), crc64(data));
    const part = await get(`/${BUCKET}/${key}`, `/${BUCKET}/${key}`, { headers: { Range: "bytes=4-9" } });
    assert.equal(part.status, 206);
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), data.subarray(4, 10));
    // Beside it, the maker's signature over its name and SHA-256, with the local cloud's release key.
    const sig = await get(`/${BUCKET}/${key}.sig`, `/${BUCKET}/${key}.sig`);
    assert.equal(sig.status, 200);
    const line = await sig.text();
    assert.match(line, /^[A-Za-z0-9+/]{86}==\n$/);
    const pub = crypto.createPublicKey(crypto.createPrivateKey(fs.readFileSync(new URL("../keys/release-test.pem", import.meta.url))));
    const msg = (name: string) => Buffer.from(`${name}\n${crypto.createHash("sha256").update(data).digest("hex")}\n`);
    assert.ok(crypto.verify(null, msg(key), pub, Buffer.from(line.trim(), "base64")));
    assert.ok(!crypto.verify(null, msg("Ostrel/Corvex-Ostrel_1.0.9"), pub, Buffer.from(line.trim(), "base64")), "bound to its name");
    const missing = await get(`/${BUCKET}/Ostrel/none`, `/${BUCKET}/Ostrel/none`);
    assert.equal(missing.status, 404);
    assert.match(await missing.text(), /NoSuchKey/);
  });
});
