// Drives the client in its HTTP shell against sim/run (see run).
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(REPO, 'frontend', 'package.json'))('playwright-core');
const [exeSrc, roundsArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg) || 7;

function waitLine(child, re, ms, what) {
  return new Promise((res, rej) => {
    let buf = '';
    const timer = setTimeout(() => rej(new Error(`${what} not ready:\n${buf.slice(-2000)}`)), ms);
    const on = (c) => {
      buf += c;
      const m = buf.match(re);
      if (m) {
        clearTimeout(timer);
        res(m);
      }
    };
    child.stdout.on('data', on);
    child.stderr.on('data', on);
  });
}

const stop = (p) =>
  new Promise((res) => {
    if (!p || p.exitCode !== null) return res();
    p.once('exit', () => res());
    p.kill('SIGTERM');
    setTimeout(() => p.kill('SIGKILL'), 10_000).unref();
  });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// In the page: starts an action and answers the milliseconds until the
// condition holds and the next frame has been drawn.
async function timed(page, action, condition) {
  return page.evaluate(
    async ([act, cond]) => {
      const check = new Function(`return (${cond})()`);
      const t0 = performance.now();
      new Function(`return (${act})()`)();
      for (;;) {
        if (check()) break;
        await new Promise((r) => requestAnimationFrame(() => r()));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
      return performance.now() - t0;
    },
    [action.toString(), condition.toString()],
  );
}

async function measure(count) {
  const work = mkdtempSync(join(tmpdir(), 'corvex-bench-mgmt-'));
  const procs = [];
  try {
    const sim = spawn(join(REPO, 'sim', 'run'), ['--edition', 'global', '--zt-home', join(work, 'zt'), '--state-dir', join(work, 'state'), '--dtu-count', String(count)], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    procs.push(sim);
    await waitLine(sim, /sim ready/, 120_000, 'sim/run');
    const app = join(work, 'app');
    mkdirSync(app);
    const exe = join(app, exeSrc.split('/').pop());
    copyFileSync(exeSrc, exe);
    const client = spawn(exe, [], {
      cwd: app,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        PATH: `${join(REPO, 'sim', 'bin')}:${process.env.PATH}`,
        CORVEX_ZT_HOME: join(work, 'zt'),
        CORVEX_SHELL: 'http',
        CORVEX_HTTP_ADDR: '127.0.0.1:0',
        CORVEX_BRIDGE_TOKEN: 'benchtoken',
        XDG_RUNTIME_DIR: work,
        XDG_DATA_HOME: join(work, 'data'),
        DISPLAY: '',
        WAYLAND_DISPLAY: '',
      },
    });
    procs.push(client);
    const m = await waitLine(client, /listening on (http:\/\/[\d.:]+)/, 60_000, 'the client');
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    try {
      const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
      page.setDefaultTimeout(120_000);
      await page.goto(`${m[1]}/?token=benchtoken`);
      await page.waitForFunction(() => location.hash === '#/login');
      await page.getByPlaceholder('Email').fill('demo@corvex.local');
      await page.getByPlaceholder('Password').fill('Corvex123!');
      await page.locator('.cx-login-submit').click();
      await page.locator('.cx-nav').waitFor();

      await page.locator('.cx-nav-item', { hasText: 'Device Mgmt' }).click();
      await page.locator('.cx-dtu-table tr.ant-table-row').first().waitFor();
      const out = {};
      // A keyword query: the search box's value and its search button.
      const search = (text) =>
        timed(
          page,
          new Function(`
            const i = document.querySelector('.cx-dtu-search input');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ${JSON.stringify(text)});
            i.dispatchEvent(new Event('input', { bubbles: true }));
            document.querySelector('.cx-dtu-search .ant-input-search-button').click();
          `),
          new Function(`
            const rows = [...document.querySelectorAll('.cx-dtu-table tr.ant-table-row')];
            return !document.querySelector('.cx-dtu-table .ant-spin-spinning') && rows.length > 0 &&
              rows.every((r) => r.textContent.includes(${JSON.stringify(text)}));
          `),
        );
      const list = [];
      for (let i = 0; i < ROUNDS; i++) {
        list.push(await search(i % 2 ? 'Cooling' : 'Packaging'));
      }
      out['DTU list: keyword query to drawn page'] = median(list);

      await page.locator('.cx-nav-item', { hasText: 'Group Mgmt' }).click();
      await page.locator('.cx-grp-row').nth(1).waitFor();
      await page.locator('.cx-lbox-left .cx-lbox-row').first().waitFor();
      const pick = (n) =>
        timed(
          page,
          new Function(`document.querySelectorAll('.cx-grp-row')[${n}].click();`),
          new Function(`
            const title = document.querySelector('.cx-grp-card-title');
            const want = document.querySelectorAll('.cx-grp-row')[${n}].textContent.trim();
            return title && title.textContent.trim() === want &&
              document.querySelectorAll('.cx-lbox-right .cx-lbox-row').length > 0 &&
              document.querySelectorAll('.cx-lbox-left .cx-lbox-row').length > 0;
          `),
        );
      const groups = [];
      for (let i = 0; i < ROUNDS; i++) groups.push(await pick(i % 2));
      out['Group page: group choice to drawn transfer boxes'] = median(groups);
      const boxSearch = (text) =>
        timed(
          page,
          new Function(`
            const i = document.querySelector('.cx-lbox-right .cx-lbox-search input');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ${JSON.stringify(text)});
            i.dispatchEvent(new Event('input', { bubbles: true }));
          `),
          new Function(`
            const box = document.querySelector('.cx-lbox-right');
            const rows = [...box.querySelectorAll('.cx-lbox-row')];
            const want = ${JSON.stringify(text)}.toUpperCase();
            return (rows.length > 0 && rows.every((r) => r.textContent.toUpperCase().includes(want))) ||
              (rows.length === 0 && !!box.querySelector('.cx-lbox-empty'));
          `),
        );
      const typed = [];
      for (let i = 0; i < ROUNDS; i++) typed.push(await boxSearch(i % 2 ? 'tower' : 'line'));
      out['Group page: transfer box search to drawn rows'] = median(typed);
      return out;
    } finally {
      await browser.close();
    }
  } finally {
    for (const p of procs.reverse()) await stop(p);
    rmSync(work, { recursive: true, force: true });
  }
}

const small = await measure(40);
const large = await measure(5000);
console.log(`management pages, median of ${ROUNDS} rounds (ms):`);
for (const k of Object.keys(small)) {
  console.log(`  ${k}: 40 DTUs ${small[k].toFixed(0)}, 5000 DTUs ${large[k].toFixed(0)}, ratio ${(large[k] / small[k]).toFixed(2)}`);
}
// The lines scripts/bench gathers into its table (lower is better; the
// reference is the same page with 40 DTUs).
for (const k of Object.keys(small)) {
  console.log(`BENCH|mgmt ${k}, 5000 DTUs (lower is better)|${large[k].toFixed(0)} ms|${small[k].toFixed(0)} ms at 40 DTUs|${(large[k] / small[k]).toFixed(3)}|-|info`);
}
