// Requests through the page's own request path (the HTTP shell's in
// Chromium, the private scheme's in the window) to the regional server:
// large bodies both ways arrive byte for byte, and a server that is down
// gives the page an answer (502) and the user a message, never a request
// that hangs. The global edition's walk goes to Asia, which answers over
// TLS as every production server does (the proxy checks its certificate
// against the local cloud's test CA); the cn edition's one region, China,
// answers plain HTTP.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { REGION_API, settings, until, World } from './harness';

const S = settings();
const G = S.edition === 'global';
const SIZE = 10_000_000;

const world = new World(S);
const page = () => world.page;

// The bytes the page sends: byte i is (i * 13 + 5) mod 253.
function upload(): Buffer {
  const b = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) b[i] = (i * 13 + 5) % 253;
  return b;
}
// The bytes the simulator's /__sim/blob answers for a seed.
function blob(seed: number): Buffer {
  const b = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) b[i] = (i * 7 + seed) % 251;
  return b;
}
const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');

const transport = G ? 'Asia over TLS' : 'China over plain HTTP';

describe(`requests through the ${S.shell === 'window' ? 'window' : 'HTTP shell'} (${S.edition}, ${transport})`, () => {
  beforeAll(async () => {
    await world.start();
    await page().goto(world.url);
    // The login page has chosen the region, so the proxy has a server.
    await page().locator('.cx-login-card').waitFor({ timeout: 60_000 });
    if (G) {
      // Asia, as the user picks it; the page shows it once the proxy has it.
      await page().locator('.cx-region .ant-select-selector').click();
      await page().locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option[title="Asia"]').click();
      await page().locator('.cx-region .ant-select-selection-item[title="Asia"]').waitFor();
      world.api = REGION_API.Asia;
    }
  }, 180_000);
  afterAll(() => world.stop(), 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('sends a 10 MB body that reaches the server byte for byte', async () => {
    const sent = await page().evaluate(async (size: number) => {
      const b = new Uint8Array(size);
      for (let i = 0; i < size; i++) b[i] = (i * 13 + 5) % 253;
      const res = await fetch('/__sim/echo', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: b });
      return { status: res.status, body: (await res.json()) as { size: number; sha256: string; content_type: string; tls: boolean } };
    }, SIZE);
    expect(sent.status).toBe(200);
    // The region's server saw the body arrive over TLS (global) or plain.
    expect(sent.body.tls).toBe(G);
    expect(sent.body.size).toBe(SIZE);
    expect(sent.body.sha256).toBe(sha256(upload()));
    expect(sent.body.content_type).toBe('application/octet-stream');
  });

  it('sends a small JSON body with its exact length', async () => {
    const sent = await page().evaluate(async () => {
      const res = await fetch('/__sim/echo', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ ok: 'ü€' }),
      });
      return {
        ...((await res.json()) as { size: number; content_length: string; chunked: boolean; tls: boolean }),
        addressed: window.location.host,
      };
    });
    const want = Buffer.byteLength(JSON.stringify({ ok: 'ü€' }));
    expect(sent).toMatchObject({ size: want, content_length: String(want), chunked: false, tls: G });
    // The server learns how and under which host the UI reached the proxy.
    expect(sent).toMatchObject({ forwarded_proto: 'http', forwarded_host: sent.addressed });
    expect(sent.addressed).toBe(S.shell === 'window' ? 'app' : new URL(world.url).host);
  });

  it('receives a 10 MB answer byte for byte', async () => {
    const got = await page().evaluate(async (size: number) => {
      const res = await fetch(`/__sim/blob?size=${size}&seed=3`);
      const buf = await res.arrayBuffer();
      const hash = await crypto.subtle.digest('SHA-256', buf);
      return {
        status: res.status,
        size: buf.byteLength,
        sha256: [...new Uint8Array(hash)].map((x) => x.toString(16).padStart(2, '0')).join(''),
      };
    }, SIZE);
    expect(got).toEqual({ status: 200, size: SIZE, sha256: sha256(blob(3)) });
  });

  it.runIf(S.shell === 'window')('keeps the top of the window on the UI: a server path does not load as a page', async () => {
    const gui = join(world.appDir, 'logs', 'gui.log');
    const lines = () => (existsSync(gui) ? readFileSync(gui, 'utf8') : '').split('\n');
    const before = lines().length;
    await page().evaluate(() => ((window as unknown as { __kept: number }).__kept = 1));
    await page().evaluate(() => window.location.assign('/__sim/echo'));
    // The window refused the load and said so; the page is looked at after.
    await until(
      async () =>
        lines()
          .slice(before - 1)
          .find((l) => l.includes('navigation refused')),
      10_000,
      'the refused navigation in gui.log',
    );
    expect(await page().evaluate(() => [(window as unknown as { __kept?: number }).__kept, window.location.pathname])).toEqual([1, '/']);
  });

  it('serves the UI under a policy that runs only its own scripts', async () => {
    // A script written into the page (what an injected server text would
    // become) must not run; the browser reports the refusal as a violation.
    const got = await page().evaluate(
      () =>
        new Promise<{ ran: boolean; violated: string }>((resolve) => {
          const w = window as unknown as { __injected?: number };
          let violated = '';
          document.addEventListener('securitypolicyviolation', (e) => (violated = e.violatedDirective), { once: true });
          const s = document.createElement('script');
          s.textContent = 'window.__injected = 1';
          document.head.appendChild(s);
          setTimeout(() => resolve({ ran: w.__injected === 1, violated }), 300);
        }),
    );
    expect(got.ran).toBe(false);
    expect(got.violated).toMatch(/^script-src/);
    // Scripts come from the bundle's own folder of this origin, never from
    // a path the server answers.
    const policy = await page().evaluate(() => fetch('/').then((r) => r.headers.get('content-security-policy') ?? ''));
    const origin = S.shell === 'window' ? 'corvex://app' : new URL(world.url).origin;
    expect(policy).toContain(`script-src ${origin}/assets/;`);
    const fromServer = await page().evaluate(
      () =>
        new Promise<{ loaded: boolean; violated: string }>((resolve) => {
          let violated = '';
          document.addEventListener('securitypolicyviolation', (e) => (violated = e.violatedDirective), { once: true });
          const s = document.createElement('script');
          s.src = '/cxs/sim-script.js';
          s.onload = () => resolve({ loaded: true, violated });
          s.onerror = () => setTimeout(() => resolve({ loaded: false, violated }), 100);
          document.head.appendChild(s);
        }),
    );
    expect(fromServer.loaded).toBe(false);
    expect(fromServer.violated).toMatch(/^script-src/);
  });

  // A server's answer is served under the UI's own origin, which may call
  // every bound method: a document among them (here one whose script reaches
  // for the bridge with the UI's token) must run sandboxed, without scripts,
  // whether the UI frames it or the tab navigates to it; nor may it set a
  // cookie there.
  it.runIf(S.shell !== 'window')("keeps a server page in the shell's origin away from the bridge", async () => {
    const headers = await page().evaluate(() =>
      fetch('/__sim/html?mark=probe').then((r) => ({
        type: r.headers.get('content-type'),
        policy: r.headers.get('content-security-policy'),
        nosniff: r.headers.get('x-content-type-options'),
        cookie: r.headers.get('set-cookie'),
      })),
    );
    expect(headers).toEqual({ type: 'text/html; charset=utf-8', policy: 'sandbox', nosniff: 'nosniff', cookie: null });

    const framed = await page().evaluate(
      () =>
        new Promise<{ messages: unknown[]; title: string }>((resolve) => {
          const messages: unknown[] = [];
          window.addEventListener('message', (e) => messages.push(e.data));
          const f = document.createElement('iframe');
          f.src = '/__sim/html?mark=framed';
          document.body.appendChild(f);
          f.onload = () =>
            setTimeout(() => {
              let title = '';
              try {
                title = f.contentDocument?.title ?? '(no access)';
              } catch {
                title = '(no access)';
              }
              f.remove();
              resolve({ messages, title });
            }, 2000);
        }),
    );
    // Sandboxed: no script ran to post, and the page is of no origin the UI shares.
    expect(framed).toEqual({ messages: [], title: '(no access)' });

    // The tab itself goes to the server's page: the token in its session
    // storage would be at hand, if a script could run.
    const origin = new URL(world.url).origin;
    await page().goto(`${origin}/__sim/html?mark=top`);
    await page().waitForTimeout(2000);
    // The test's own look into a page that runs no script may be refused too.
    const top = await page()
      .evaluate(() => document.title)
      .catch(() => null);
    if (top !== null) expect(top).toBe('top');
    await page().goto(world.url);
    await page().locator('.cx-login-card').waitFor({ timeout: 60_000 });
    expect(await page().evaluate(() => document.cookie)).not.toMatch(/framed|top|probe/);

    const gui = join(world.appDir, 'logs', 'gui.log');
    const log = existsSync(gui) ? readFileSync(gui, 'utf8') : '';
    expect(log).not.toContain('reached the bridge');
  });

  it('answers 502 while the server is down and tells the user, then works again', async () => {
    await world.sim('POST', '/__sim/down', { ms: 6000 });
    await until(
      () =>
        page().evaluate(() =>
          fetch('/cxs/user').then(
            (r) => r.status === 502,
            () => false,
          ),
        ),
      5_000,
      'the proxy to answer 502',
    );
    // A sign-in while the server is down: the user gets a message and the
    // form can be used again.
    if (!G) await page().locator('button.cx-way-password').click();
    await page()
      .getByPlaceholder(G ? 'Email' : '手机号或账号')
      .fill(G ? 'demo@corvex.local' : '13800000001');
    await page()
      .getByPlaceholder(G ? 'Password' : '密码')
      .fill('Corvex123!');
    await page().locator('.cx-login-submit').click();
    await page().locator('.ant-message-notice-content', { hasText: '502' }).waitFor({ timeout: 10_000 });
    await world.shot('server-down');
    await until(
      () =>
        page().evaluate(() =>
          fetch('/cxs/user').then(
            (r) => r.status !== 502,
            () => false,
          ),
        ),
      20_000,
      'the server to come back',
    );
  });

  // Last: the window closes within a bound even while a request waits on a
  // server that never answers (the stop of the walk fails when it does not).
  it.runIf(S.shell === 'window')('closes while a request waits on a silent server', async () => {
    await world.sim('POST', '/__sim/faults', { slow_ms: 600_000, match: '/cxs/sim-silent' });
    await page().evaluate(() => {
      void fetch('/cxs/sim-silent').catch(() => undefined);
    });
    await page().waitForTimeout(1000);
    await world.stop();
  });
});
