// The window's own request path: the UI's page fetches a small JSON answer
// from '/cxs/...' 500 times, one after the other, as its API calls go:
//   window    the real application window (WebKitGTK, the corvex:// scheme)
//             -> API proxy -> server
//   chromium  Chromium -> the program's HTTP shell -> API proxy -> server
// The server is nginx over TLS (the Asia region, https://127.0.0.1:18090),
// so both go through the same proxy and libcurl; what differs is the way
// from the page into the program. Rounds of the two take turns; the median
// round counts. Prints requests per second and the median request time.
//
// Usage: node bench/winpath/bench.mjs <corvex executable of a local-cloud global build> [rounds, default 5]
// Needs nginx, Xvfb, openbox, WebKitWebDriver, /usr/bin/chromium and
// playwright-core from frontend/node_modules.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, starter } from '../procs.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(REPO, 'frontend', 'package.json'))('playwright-core');

const exeArg = process.argv[2];
const ROUNDS = Number(process.argv[3] ?? 5) || 5;
const FETCHES = 500;
// Time for the pages to finish loading what they load after their first paint.
const SETTLE = Number(process.env.BENCH_SETTLE ?? 3) * 1000;
if (!exeArg) {
  console.error('usage: bench.mjs <corvex executable> [rounds]');
  process.exit(2);
}
const TLS = join(REPO, 'sim', 'tls');
const UP = 18090;
const work = mkdtempSync(join(tmpdir(), 'corvex-bench-winpath-'));
chmodSync(work, 0o755); // nginx's workers read the files as another user
const children = [];
let browser;
// The driver's session: closing it closes the window, which ends the program.
let sbase;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const start = starter(children, 60_000);

async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// The fetch loop, run inside the page: the same request as the UI's own
// calls (a same-origin '/cxs/...' address), never from the page's cache.
// A few requests first open the proxy's connection to the server.
async function fetchLoop(n) {
  const one = async () => {
    const r = await fetch('/cxs/small.json', { cache: 'no-store' });
    const body = await r.text();
    if (r.status !== 200 || !body.startsWith('{"ok":true')) throw new Error(`answer ${r.status}: ${body.slice(0, 80)}`);
  };
  for (let i = 0; i < 20; i++) await one();
  const times = [];
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const s = performance.now();
    await one();
    times.push(performance.now() - s);
  }
  const total = performance.now() - t0;
  times.sort((a, b) => a - b);
  // The page's clock ticks coarsely (whole milliseconds in WebKitGTK): its
  // step, the smallest difference between two times, says how fine the
  // median can be.
  let step = Infinity;
  for (let i = 1; i < n; i++) if (times[i] - times[i - 1] > 1e-3) step = Math.min(step, times[i] - times[i - 1]);
  return { rps: (n * 1000) / total, median: times[Math.floor(n / 2)], step };
}

// W3C WebDriver, the few commands needed here, each on a connection of its
// own: the driver closes an idle kept-alive one after a few seconds, and a
// request sent on it as it closes is lost.
function wd(base, method, path, body) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((res, rej) => {
    const req = http.request(`${base}${path}`, { method, agent: false, headers: data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {} }, (r) => {
      let text = '';
      r.setEncoding('utf8');
      r.on('data', (c) => (text += c));
      r.on('end', () => {
        try {
          const v = JSON.parse(text).value;
          if (r.statusCode !== 200) rej(new Error(`WebDriver ${path}: ${v?.error}: ${v?.message}`));
          else res(v);
        } catch (e) {
          rej(new Error(`WebDriver ${path}: ${r.statusCode} ${text.slice(0, 200)}`));
        }
      });
    });
    req.on('error', (e) => rej(new Error(`WebDriver ${method} ${path}: ${e.message}`)));
    req.end(data);
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  // The server: nginx over TLS with the local cloud's test certificate.
  mkdirSync(join(work, 'www', 'cxs'), { recursive: true });
  chmodSync(join(work, 'www'), 0o755);
  chmodSync(join(work, 'www', 'cxs'), 0o755);
  writeFileSync(
    join(work, 'www', 'cxs', 'small.json'),
    '{"ok":true,"result":{"id":42,"name":"dtu-0042","sn":"SN0000042","online":true,"grp":"line-3"}}',
  );
  chmodSync(join(work, 'www', 'cxs', 'small.json'), 0o644);
  mkdirSync(join(work, 'nginx'));
  const conf = join(work, 'nginx', 'nginx.conf');
  writeFileSync(
    conf,
    `worker_processes 2;
pid ${work}/nginx/nginx.pid;
error_log ${work}/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000;
  client_body_temp_path ${work}/nginx/body;
  proxy_temp_path ${work}/nginx/proxy;
  fastcgi_temp_path ${work}/nginx/fastcgi;
  uwsgi_temp_path ${work}/nginx/uwsgi;
  scgi_temp_path ${work}/nginx/scgi;
  types { application/json json; }
  server {
    listen 127.0.0.1:${UP} ssl;
    ssl_certificate ${TLS}/server.pem;
    ssl_certificate_key ${TLS}/server-key.pem;
    root ${work}/www;
  }
}
`,
  );
  execFileSync('nginx', ['-c', conf, '-p', join(work, 'nginx')]);

  // Both programs run from copies in folders of their own (their working
  // folders), trusting the test CA.
  const env = {
    ...process.env,
    CORVEX_CA_FILE: join(TLS, 'ca.pem'),
    DBUS_SESSION_BUS_ADDRESS: '',
    WAYLAND_DISPLAY: '',
    NO_AT_BRIDGE: '1',
    no_proxy: '*',
  };
  const home = (name) => {
    const dir = join(work, name);
    mkdirSync(join(dir, 'run'), { recursive: true, mode: 0o700 });
    const exe = join(dir, basename(exeArg));
    copyFileSync(exeArg, exe);
    return { dir, exe, env: { ...env, HOME: dir, XDG_RUNTIME_DIR: join(dir, 'run'), XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache') } };
  };

  // The window: a virtual X server, a window manager, and WebKitGTK's
  // WebDriver service, which starts the program with the test switch that
  // lets it be driven (as the window walks do).
  const { m: xm } = await start('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x900x24', '-nolisten', 'tcp'], {}, /^(\d+)\s*$/m);
  const display = `:${xm[1]}`;
  await start('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display } });
  await sleep(500);
  const win = home('window');
  const wdPort = await freePort();
  await start('WebKitWebDriver', [`--port=${wdPort}`], {
    cwd: win.dir,
    env: { ...win.env, DISPLAY: display, CORVEX_SHELL: '', CORVEX_TEST_AUTOMATION: '1' },
  });
  const wdBase = `http://127.0.0.1:${wdPort}`;
  await until(() => wd(wdBase, 'GET', '/status').then((v) => v.ready), 20_000, 'the WebDriver service');
  const session = await wd(wdBase, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: win.exe, args: [] } } },
  });
  sbase = `${wdBase}/session/${session.sessionId}`;
  await wd(sbase, 'POST', '/timeouts', { script: 300_000 });
  const inWindow = async (fn, arg) => {
    const r = await wd(sbase, 'POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (${fn.toString()})(arguments[0]).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      args: [arg],
    });
    if (r.err) throw new Error(r.err);
    return r.ok;
  };

  // Chromium against the program's HTTP shell, as the HTTP-shell walks run it.
  const srv = home('http');
  const port = await freePort();
  const token = randomBytes(16).toString('hex');
  await start(srv.exe, [], {
    cwd: srv.dir,
    env: { ...srv.env, CORVEX_SHELL: 'http', CORVEX_HTTP_ADDR: `127.0.0.1:${port}`, CORVEX_BRIDGE_TOKEN: token, DISPLAY: '' },
  }, /listening on/);
  browser = await chromium.launchPersistentContext(join(work, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1600, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.goto(`http://127.0.0.1:${port}/?token=${token}`);

  // Each UI selects its region at start from the stored one: once it has
  // shown its first page (its log says so), Asia is stored and the page
  // loaded again; the loop's own request then shows the region answers.
  const painted = (dir) => {
    try {
      return (readFileSync(join(dir, 'logs', 'gui.log'), 'utf8').match(/ui painted/g) ?? []).length;
    } catch {
      return 0;
    }
  };
  const pickAsia = async () => {
    localStorage.setItem('cxs-addr', 'Asia');
    location.reload();
    return true;
  };
  const answers = async () => (await fetch('/cxs/small.json', { cache: 'no-store' })).status === 200;
  for (const dir of [win.dir, srv.dir]) await until(async () => painted(dir) >= 1, 60_000, `the first page in ${dir}`);
  await inWindow(pickAsia).catch(() => undefined); // the reload may cut the answer short
  await page.evaluate(pickAsia).catch(() => undefined);
  for (const dir of [win.dir, srv.dir]) await until(async () => painted(dir) >= 2, 60_000, `the page again in ${dir}`);
  await until(() => inWindow(answers), 30_000, 'the window page to reach the Asia server');
  await until(() => page.evaluate(answers), 30_000, 'the Chromium page to reach the Asia server');
  await sleep(SETTLE);

  const got = { window: [], chromium: [] };
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 ? ['chromium', 'window'] : ['window', 'chromium'];
    for (const who of order) {
      got[who].push(who === 'window' ? await inWindow(fetchLoop, FETCHES) : await page.evaluate(fetchLoop, FETCHES));
    }
  }
  const sum = {};
  console.log(`${FETCHES} fetches of a small JSON answer from the page, one at a time (${ROUNDS} rounds each)`);
  console.log(`${'path'.padEnd(30)} ${'requests/s'.padStart(10)} ${'mean ms'.padStart(8)} ${'median ms'.padStart(10)} ${'clock ms'.padStart(9)}   (rounds' requests/s)`);
  for (const [who, what] of [
    ['window', 'window (corvex://app scheme)'],
    ['chromium', 'Chromium -> HTTP shell'],
  ]) {
    const g = got[who];
    sum[who] = { rps: median(g.map((x) => x.rps)), median: median(g.map((x) => x.median)), step: Math.min(...g.map((x) => x.step)) };
    const s = sum[who];
    console.log(
      `${what.padEnd(30)} ${s.rps.toFixed(0).padStart(10)} ${(1000 / s.rps).toFixed(3).padStart(8)} ${s.median.toFixed(3).padStart(10)} ${s.step.toFixed(3).padStart(9)}   ${g.map((x) => x.rps.toFixed(0)).join(' ')}`,
    );
  }
  const w = sum.window;
  const c = sum.chromium;
  const clock = (s) => (s.step >= 0.05 ? ` (clock ${+s.step.toFixed(3)} ms)` : '');
  console.log(`BENCH|window request path, ${FETCHES} small fetches, requests/s|${w.rps.toFixed(0)}/s|${c.rps.toFixed(0)}/s Chromium via HTTP shell|${(w.rps / c.rps).toFixed(3)}|-|info`);
  console.log(
    `BENCH|window request path, ${FETCHES} small fetches, median time|${w.median.toFixed(3)} ms${clock(w)}|${c.median.toFixed(3)} ms${clock(c)} Chromium via HTTP shell|${(w.median / c.median).toFixed(3)}|-|info`,
  );
}

let status = 0;
try {
  await main();
} catch (e) {
  console.error(`bench winpath: ${e.stack ?? e}`);
  for (const c of children) {
    const said = c.said?.().trim();
    if (said) console.error(`--- ${c.spawnfile} (end)\n${said.slice(-1500)}`);
  }
  status = 1;
} finally {
  await browser?.close().catch(() => undefined);
  if (sbase) await wd(sbase, 'DELETE', '').catch(() => undefined);
  for (const c of children.reverse()) {
    if (c.exitCode === null && c.signalCode === null) {
      c.kill('SIGTERM');
      await Promise.race([new Promise((r) => c.once('exit', r)), sleep(10_000)]);
      if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
    }
  }
  try {
    process.kill(Number(readFileSync(join(work, 'nginx', 'nginx.pid'), 'utf8')), 'SIGTERM');
    await sleep(300);
  } catch {
    // nginx did not start
  }
  if (!process.env.BENCH_KEEP) rmSync(work, { recursive: true, force: true });
}
process.exit(status);
