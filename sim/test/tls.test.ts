// The Asia region answers over TLS with the test certificate, as a
// production server does; Europe stays plain HTTP.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { WebSocket } from 'ws';
import { TLS_DIR } from '../src/sim.ts';
import { startSim, waitFor, type TestSim, type Json } from './helpers.ts';

const CA = fs.readFileSync(path.join(TLS_DIR, 'ca.pem'));

let t: TestSim;
let asia: string;
before(async () => {
  t = await startSim(10000);
  asia = t.sim.region('Asia')!.api;
});
after(() => t?.stop());

// One request over TLS, checked against `ca` (null: the system's store).
function tls(
  method: string,
  url: string,
  body?: unknown,
  ca: Buffer | null = CA,
  headers: Record<string, string> = {},
): Promise<{ status: number; headers: Record<string, unknown>; json: Json }> {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const req = https.request(
      url,
      { method, ca: ca ?? undefined, headers: { ...headers, ...(payload ? { 'content-type': 'application/json' } : {}) } },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString();
          resolve({ status: res.statusCode ?? 0, headers: res.headers, json: text ? JSON.parse(text) : undefined });
        });
      },
    );
    req.on('error', reject);
    req.end(payload);
  });
}

describe('Asia over TLS', () => {
  test("the regions' addresses tell the transport", async () => {
    assert.match(asia, /^https:\/\/127\.0\.0\.1:28090$/);
    const health = (await t.call('GET', '/__sim/health')).json;
    assert.deepEqual(
      health.regions.map((r: { name: string; api: string }) => [r.name, r.api]),
      [
        ['Europe', 'http://127.0.0.1:28080'],
        ['Asia', asia],
      ],
    );
  });

  test('REST, control and the status channel answer over TLS verified against the test CA', async () => {
    const echo = await tls('POST', `${asia}/__sim/echo`, { a: 1 });
    assert.equal(echo.status, 200);
    assert.equal(echo.json.tls, true);
    // Europe's recording server tells a plain connection.
    assert.equal((await t.call('POST', '/__sim/echo', { a: 1 })).json.tls, false);

    const signIn = await tls('POST', `${asia}/cxs/sign-in`, {
      ida: 'dwa',
      idp: 'phone',
      vid: t.sim.zt.address,
      ident: 'demo@corvex.local',
      token: 'Corvex123!',
      storePwd: false,
    });
    assert.equal(signIn.json?.ok, true);
    const token = String(signIn.headers['k-token']);
    assert.equal((await tls('GET', `${asia}/cxs/user`, undefined, CA, { 'k-token': token })).json.email, 'demo@corvex.local');

    const ws = new WebSocket(`${asia.replace('https', 'wss')}/cxs/ws/dtu?k=${token}`, { ca: CA });
    await new Promise<void>((resolve, reject) => {
      ws.once('open', () => resolve());
      ws.once('error', reject);
    });
    ws.terminate();
  });

  test('neither a client without the test CA nor plain HTTP is answered', async () => {
    await assert.rejects(tls('GET', `${asia}/__sim/health`, undefined, null), (e: NodeJS.ErrnoException) =>
      /CERT|SIGNATURE|ISSUER/.test(String(e.code)),
    );
    await assert.rejects(fetch(`${asia.replace('https', 'http')}/__sim/health`));
  });

  test('the region comes back over TLS after it was down', async () => {
    await tls('POST', `${asia}/__sim/down`, { ms: 300 });
    await waitFor(
      () =>
        tls('GET', `${asia}/__sim/health`).then(
          () => false,
          () => true,
        ),
      2000,
    );
    const back = await waitFor(
      () =>
        tls('POST', `${asia}/__sim/echo`, {}).then(
          (r) => r.json,
          () => undefined,
        ),
      5000,
    );
    assert.equal(back.tls, true);
  });
});
