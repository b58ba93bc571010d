// The DTU operations page under load: nine cards each holding a working
// HMI Net and PLC Net (18 watched addresses), "ip:rtt" events every second
// and status messages ten a second. Measures, in one run:
//  1. the page's longest frame (largest gap between animation frames) and
//     its longest task, against the same page with nothing held or pushed;
//  2. the back end's CPU time for the watch of the 18 addresses, against 18
//     `ping -i 1` processes probing the same addresses for the same time.
// Prints one line per measurement and the ratio to its reference.
//
// Usage: node bench/opsui/bench.mjs <corvex executable of a local-cloud global build> [seconds, default 30]
// Starts sim/run on the simulator's fixed ports (run it under
// flock /tmp/corvex-sim.lock, as bench/opsui/run does).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort, starter } from '../procs.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(REPO, 'frontend', 'package.json'))('playwright-core');

const exeArg = process.argv[2];
const SECONDS = Number(process.argv[3] ?? 30) || 30;
if (!exeArg) {
  console.error('usage: bench.mjs <corvex executable> [seconds]');
  process.exit(2);
}
const API = 'http://127.0.0.1:18080';
const work = mkdtempSync(join(tmpdir(), 'corvex-bench-opsui-'));
const children = [];
// Closed however the run ends: an open browser keeps node from exiting.
let browser;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const start = starter(children, 120_000);

async function call(method, path, body, token) {
  const r = await fetch(`${API}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { 'k-token': token } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  let json;
  try {
    json = text ? JSON.parse(text) : undefined;
  } catch {
    json = text;
  }
  return { status: r.status, json, headers: r.headers };
}

// CPU seconds of a process from /proc (user + system, clock ticks of
// 100 Hz), or of its waited-for children.
function cpuOf(pid, children = false) {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
    return children ? (Number(rest[13]) + Number(rest[14])) / 100 : (Number(rest[11]) + Number(rest[12])) / 100;
  } catch {
    return 0;
  }
}

// Animation frames and long tasks of the page for `ms`.
async function frames(page, ms) {
  return page.evaluate(async (ms) => {
    const long = [];
    let obs;
    try {
      obs = new PerformanceObserver((l) => l.getEntries().forEach((e) => long.push(e.duration)));
      obs.observe({ type: 'longtask', buffered: false });
    } catch {
      /* no long task timing */
    }
    const gaps = [];
    await new Promise((done) => {
      let last = performance.now();
      const end = last + ms;
      const step = (t) => {
        gaps.push(t - last);
        last = t;
        if (t < end) requestAnimationFrame(step);
        else done();
      };
      requestAnimationFrame(step);
    });
    obs?.disconnect();
    gaps.sort((a, b) => a - b);
    return {
      frames: gaps.length,
      longest: gaps[gaps.length - 1] ?? 0,
      p99: gaps[Math.floor(gaps.length * 0.99)] ?? 0,
      longTask: long.length ? Math.max(...long) : 0,
      longTasks: long.length,
    };
  }, ms);
}

const fmt = (f) => `longest frame ${f.longest.toFixed(1)} ms, p99 ${f.p99.toFixed(1)} ms, ${f.frames} frames, longest task ${f.longTask.toFixed(0)} ms (${f.longTasks} tasks over 50 ms)`;

async function main() {
  const zt = join(work, 'zt');
  await start(join(REPO, 'sim', 'run'), ['--edition', 'global', '--zt-home', zt, '--state-dir', join(work, 'sim'), '--global-bin', exeArg], {}, /sim ready/);

  const appDir = join(work, 'app');
  mkdirSync(appDir, { recursive: true });
  const exe = join(appDir, basename(exeArg));
  copyFileSync(exeArg, exe);
  const port = await freePort();
  const token = randomBytes(16).toString('hex');
  mkdirSync(join(work, 'run'), { mode: 0o700 });
  const client = await start(
    exe,
    [],
    {
      cwd: appDir,
      env: {
        ...process.env,
        PATH: `${join(REPO, 'sim', 'bin')}:${process.env.PATH}`,
        CORVEX_ZT_HOME: zt,
        CORVEX_SHELL: 'http',
        CORVEX_HTTP_ADDR: `127.0.0.1:${port}`,
        CORVEX_BRIDGE_TOKEN: token,
        XDG_RUNTIME_DIR: join(work, 'run'),
        XDG_DATA_HOME: join(work, 'data'),
        DISPLAY: '',
        WAYLAND_DISPLAY: '',
      },
    },
    /listening on (http:\/\/[\d.:]+)/,
  );
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  page.setDefaultTimeout(60_000);
  await page.goto(`${client.m[1]}/?token=${token}`);
  await page.waitForFunction(() => location.hash === '#/login');
  await page.getByPlaceholder('Email').fill('demo@corvex.local');
  await page.getByPlaceholder('Password').fill('Corvex123!');
  await page.locator('.cx-login-submit').click();
  await page.waitForFunction(() => location.hash === '#/cxs/ops/dtu');
  // Only online DTUs, so that every card of the page can hold both nets.
  // The unfiltered list is on the page until the filtered one replaces it,
  // so wait until no card left shows an offline or inactive DTU.
  await page.locator('.cx-ops-states label').nth(1).click();
  await page.waitForFunction(() => {
    const cards = document.querySelectorAll('.cx-card');
    return cards.length >= 9 && !document.querySelector('.cx-card .cx-card-state :is(.anticon-close-circle, .anticon-minus-circle)');
  });
  const dns = await page.locator('.cx-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-dn')));

  const idle = await frames(page, SECONDS * 1000);

  // Every card ready for both nets, then both nets on for all nine through
  // the server, this PC a member of each network.
  const auth = readFileSync(join(zt, 'authtoken.secret'), 'utf8').trim();
  const ztApi = async (method, path) => (await fetch(`http://127.0.0.1:9993${path}`, { method, headers: { 'X-ZT1-Auth': auth } })).json();
  const vid = (await ztApi('GET', '/status')).address;
  const signIn = await call('POST', '/cxs/sign-in', { ida: 'dwa', idp: 'phone', vid, ident: 'demo@corvex.local', token: 'Corvex123!' });
  const tok = signIn.headers.get('k-token');
  for (const dn of dns) {
    await call('PATCH', `/__sim/dtus/${dn}`, { dnet_sts: 'work', zt_code: '', plc_enable: 1 });
    await call('DELETE', `/cxs/ops/dtus/${dn}/unetr?f=true`, undefined, tok);
    await call('DELETE', `/cxs/ops/dtus/${dn}/unet`, undefined, tok);
  }
  await call('POST', '/__sim/timing', { unetJoinMs: 300, unetExitMs: 300, routeJoinMs: 300, routeExitMs: 300 });
  // The server lets a user route one PLC at a time; the load wants nine.
  await call('POST', '/__sim/plc-limit', { one: false });
  await sleep(1500);
  for (const dn of dns) {
    const r = await call('PUT', `/cxs/ops/dtus/${dn}/unet`, { dn }, tok);
    if (r.json?.ok) await ztApi('POST', `/network/${r.json.result.nwid}`);
    else throw new Error(`HMI Net of ${dn}: ${JSON.stringify(r.json)}`);
  }
  await sleep(1500);
  for (const [i, dn] of dns.entries()) {
    const r = await call('PUT', `/cxs/ops/dtus/${dn}/unetr`, { plc_ip: `192.168.1.${10 + i}` }, tok);
    if (!r.json?.ok) throw new Error(`PLC Net of ${dn}: ${JSON.stringify(r.json)}`);
  }
  // The page shows 18 answering addresses once the watch has its times.
  await page.waitForFunction(() => document.querySelectorAll('.cx-chip .cx-rtt-ok').length === 18, null, { timeout: 60_000 }).catch(async (e) => {
    const chips = await page.locator('.cx-chip').allTextContents();
    throw new Error(`${e.message}\n${chips.length} address chips: ${chips.join(' | ')}`);
  });
  const ips = await page.locator('.cx-chip .cx-chip-addr').allTextContents();

  // The watch alone: the back end's CPU time while it pings the 18
  // addresses and sends their times to the page.
  const cpu0 = cpuOf(client.child.pid);
  await sleep(SECONDS * 1000);
  const cpuClient = cpuOf(client.child.pid) - cpu0;

  // The reference: one ping a second per address for the same time, in one
  // shell that waits for them (their CPU time is its children's).
  const list = ips.map((ip) => `ping -n -q -i 1 -w ${SECONDS} ${ip} >/dev/null &`).join(' ');
  const sh = spawn('sh', ['-c', `${list} wait; sleep 1`], { stdio: 'ignore' });
  let cpuPing = 0;
  const sampler = setInterval(() => {
    cpuPing = Math.max(cpuPing, cpuOf(sh.pid, true));
  }, 100);
  await new Promise((r) => sh.on('exit', r));
  clearInterval(sampler);

  // Status messages ten a second, round the nine cards, while the page's
  // frames are timed.
  let pushing = true;
  const pusher = (async () => {
    let n = 0;
    while (pushing) {
      const t = Date.now();
      await call('POST', '/__sim/push', { dn: dns[n++ % dns.length], ok: true });
      await sleep(Math.max(0, 100 - (Date.now() - t)));
    }
  })();
  const loaded = await frames(page, SECONDS * 1000);
  pushing = false;
  await pusher;

  console.log(`page idle:   ${fmt(idle)}`);
  console.log(`page loaded: ${fmt(loaded)} (18 addresses, ip:rtt every second, 10 status messages a second, ${SECONDS} s)`);
  console.log(`longest frame loaded/idle: ${(loaded.longest / Math.max(1, idle.longest)).toFixed(2)}`);
  console.log(`back end CPU while watching 18 addresses: ${(cpuClient * 1000).toFixed(0)} ms in ${SECONDS} s (the page open, no status messages)`);
  console.log(`18 ping processes, same addresses and time: ${(cpuPing * 1000).toFixed(0)} ms`);
  console.log(`back end / ping CPU: ${(cpuClient / Math.max(0.01, cpuPing)).toFixed(2)}`);
  console.log(`BENCH|ops page longest frame under load (lower is better)|${loaded.longest.toFixed(0)} ms|${idle.longest.toFixed(0)} ms idle|${(loaded.longest / Math.max(1, idle.longest)).toFixed(3)}|-|info`);
  console.log(`BENCH|ops page back end CPU watching 18 addresses (lower is better)|${(cpuClient * 1000).toFixed(0)} ms|${(cpuPing * 1000).toFixed(0)} ms 18 pings|${(cpuClient / Math.max(0.01, cpuPing)).toFixed(3)}|-|info`);
}

main()
  .catch((e) => {
    console.error(e.message);
    process.exitCode = 1;
  })
  .finally(async () => {
    await browser?.close().catch(() => undefined);
    for (const c of children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill('SIGTERM');
        await new Promise((r) => {
          const t = setTimeout(() => {
            c.kill('SIGKILL');
            r();
          }, 15_000);
          c.on('exit', () => {
            clearTimeout(t);
            r();
          });
        });
      }
    }
    rmSync(work, { recursive: true, force: true });
  });
