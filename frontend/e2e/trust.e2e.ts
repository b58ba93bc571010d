// Server content is foreign to the program: a page of another origin in a
// frame of the UI, and the VNC drawer filled by a hostile server, find no
// bridge, get no answer to their calls, save nothing into the user's
// folders and cannot steer the window away from the UI, which goes on
// working beside them (it signs in and opens its pages).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { settings, until, World } from './harness';

const S = settings();
const G = S.edition === 'global';
const TXT = G
  ? { account: 'demo@corvex.local', identPlaceholder: 'Email', pwdPlaceholder: 'Password' }
  : { account: '13800000001', identPlaceholder: '手机号或账号', pwdPlaceholder: '密码' };
const DEMO_PASS = 'Corvex123!';
const PACKAGING = 'CX2401000000';
// What the hostile page would write into the client's log through a call.
const MARK = 'HOSTILE-PAGE-WAS-HERE';

// The user's own folder, with a file of the name the server's attachment
// carries in it and in its downloads folder.
const home = mkdtempSync(join(tmpdir(), 'corvex-home-'));
const world = new World(S, { env: { HOME: home } });
const page = () => world.page;
const MINE = 'the user\u2019s own text\n';

interface Probe {
  page: string;
  what: string;
  value: string;
}

// Every file under a folder with its size and text, to compare before and after.
function snapshot(dir: string): Record<string, string> {
  const out: Record<string, string> = {};
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      const st = statSync(p);
      if (st.isDirectory()) walk(p);
      else if (/keep|download/i.test(p)) out[p.slice(home.length)] = readFileSync(p, 'utf8');
    }
  };
  walk(dir);
  return out;
}

async function probes(from: string): Promise<Probe[]> {
  const r = await world.sim<Probe[]>('GET', '/__sim/probe');
  return r.body.filter((p) => p.page === from);
}

// Waits until the hostile page has run every attempt, then a little more
// for what the attempts would set off (a load of the top, a download).
async function hostileDone(from: string): Promise<Probe[]> {
  await until(async () => (await probes(from)).some((p) => p.what === 'done'), 30_000, `the hostile page (${from}) to finish`);
  await page().waitForTimeout(1000);
  return probes(from);
}

const hash = () =>
  page()
    .evaluate(() => window.location.hash)
    .catch(() => '');
const logText = (name: string) => {
  const f = join(world.appDir, 'logs', name);
  return existsSync(f) ? readFileSync(f, 'utf8') : '';
};

// What the hostile page found, and that the UI's page is still the one it
// was. Windows and the top are the program's to guard in its own window,
// and the sandbox's in the frames the UI fills; a bare frame in a browser
// is left to the browser.
async function expectContained(found: Probe[], sandboxed: boolean) {
  const seen = (what: string) => found.filter((p) => p.what === what).map((p) => p.value);
  expect(seen('handler')).toEqual(['none']);
  expect(seen('answer')).toEqual([]);
  expect(seen('parent-document')).toEqual(['blocked']);
  if (sandboxed || S.shell === 'window') {
    expect(seen('popup')).not.toContain('opened');
    // The top was never handed to the server: no page of it loaded there.
    expect((await probes('top')).length).toBe(0);
    expect((await probes('popup')).length).toBe(0);
  }
  // The UI's document is the same one (its marker is still set).
  expect(await page().evaluate(() => [(window as unknown as { __kept?: number }).__kept, window.location.pathname])).toEqual([1, '/']);
  expect(logText('gui.log')).not.toContain(MARK);
  expect(logText('app.log')).not.toContain(MARK);
}

describe(`foreign pages inside the ${S.shell === 'window' ? 'window' : 'HTTP shell'} (${S.edition})`, () => {
  let before: Record<string, string> = {};

  beforeAll(async () => {
    mkdirSync(join(home, 'Downloads'), { recursive: true });
    writeFileSync(join(home, 'keep.txt'), MINE);
    writeFileSync(join(home, 'Downloads', 'keep.txt'), MINE);
    before = snapshot(home);
    await world.start();
    await page().goto(world.url);
    await until(async () => (await hash()) === '#/login', 60_000, 'the login page');
    await page().evaluate(() => ((window as unknown as { __kept: number }).__kept = 1));
  }, 240_000);
  afterAll(async () => {
    await world.stop();
    rmSync(home, { recursive: true, force: true });
  }, 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('a page of another origin in a frame finds no bridge, saves nothing and cannot steer the top; the UI then signs in', async () => {
    await world.sim('DELETE', '/__sim/probe');
    await page().evaluate((src: string) => {
      const f = document.createElement('iframe');
      f.className = 'cx-test-foreign';
      f.title = 'foreign page';
      f.src = src;
      f.style.cssText = 'position:fixed;right:0;bottom:0;width:320px;height:200px';
      document.body.appendChild(f);
    }, `${world.api}/__sim/hostile?page=frame`);
    const found = await hostileDone('frame');
    await expectContained(found, false);
    if (S.shell === 'window') expect(logText('gui.log')).toContain('window download refused');
    expect(snapshot(home)).toEqual(before);
    await world.shot('foreign-frame');

    // The UI beside it still reaches the program.
    if (!G) await page().locator('button.cx-way-password').click();
    await page().getByPlaceholder(TXT.identPlaceholder).fill(TXT.account);
    await page().getByPlaceholder(TXT.pwdPlaceholder).fill(DEMO_PASS);
    await page().locator('.cx-login-submit').click();
    await until(async () => (await hash()) === '#/cxs/ops/dtu', 60_000, 'the DTU operations page');
    // The signed-in page is a new document: the next checks watch this one.
    await page().evaluate(() => ((window as unknown as { __kept: number }).__kept = 1));
  }, 90_000);

  it('a frame the UI fills during a click loads in place, not in the system browser', async () => {
    await world.sim('DELETE', '/__sim/probe');
    await page().evaluate((src: string) => {
      const b = document.createElement('button');
      b.id = 'cx-test-fill';
      b.textContent = 'fill';
      b.style.cssText = 'position:fixed;left:8px;top:8px;z-index:99999';
      b.onclick = () => {
        const f = document.createElement('iframe');
        f.src = src;
        f.setAttribute('sandbox', 'allow-scripts allow-same-origin');
        f.title = 'filled frame';
        f.style.cssText = 'position:fixed;left:0;bottom:0;width:320px;height:200px';
        document.body.appendChild(f);
        b.remove();
      };
      document.body.appendChild(b);
    }, `${world.api}/__sim/hostile?page=click`);
    await page().locator('#cx-test-fill').click();
    await expectContained(await hostileDone('click'), true);
  }, 60_000);

  it('the VNC drawer filled by a hostile server keeps the page in a sandbox and out of the program', async () => {
    await world.sim('DELETE', '/__sim/probe');
    await world.sim('POST', '/__sim/faults', { hostile_vnc: true });
    await world.sim('PATCH', `/__sim/dtus/${PACKAGING}`, { dnet_sts: 'work', vnc_enable: 1 });
    const card = page().locator('.cx-card', { hasText: 'Packaging Line 1' });
    await until(async () => !(await card.locator('.cx-link-vnc').getAttribute('class'))?.includes('cx-link-off'), 20_000, 'the VNC link');
    await card.locator('.cx-link-vnc').click();
    const frame = page().locator('.cx-vnc-drawer .cx-vnc-frame');
    await frame.waitFor();
    expect(await frame.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin');
    const found = await hostileDone('vnc');
    await expectContained(found, true);
    expect(snapshot(home)).toEqual(before);
    await world.shot('hostile-vnc');
    await page().locator('.cx-vnc-drawer .ant-drawer-close').click();
    await page().locator('.cx-vnc-drawer').waitFor({ state: 'hidden' });
    await world.sim('POST', '/__sim/faults', { hostile_vnc: false });

    // And the UI still works: another page loads its list from the server.
    await page().evaluate(() => (window.location.hash = '#/cxs/ctl/dtu'));
    await page().locator('.ant-table-row').first().waitFor({ timeout: 30_000 });
    expect(await page().evaluate(() => (window as unknown as { __kept?: number }).__kept)).toBe(1);
  }, 90_000);
});
