// The sign-in, account and audit screens against the real back end and the
// simulated cloud, in the edition named by E2E_EDITION.
import { execFileSync } from 'node:child_process';
import { mkdirSync, existsSync, readdirSync, readFileSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { REPO, settings, until, World } from './harness';
import { hasCount, hasText, hasValue, isDisabled, isVisible } from './expect';

const S = settings();
const G = S.edition === 'global';

// What the screens say in the edition's language.
const TXT = G
  ? {
      badCred: 'Account does not exist or password is invalid!',
      restart: 'Restart to complete the update!',
      banner: 'New version available, click to upgrade!',
      relogin: 'User information modified successfully, please log in again',
      rto: 'RTO Mgmt',
      account: 'demo@corvex.local',
      admin: 'admin@corvex.local',
      identPlaceholder: 'Email',
      pwdPlaceholder: 'Password',
    }
  : {
      badCred: '账号不存在或密码错误！',
      restart: '重启以完成更新！',
      banner: '发现新版本，点击升级！',
      relogin: '用户信息修改成功，请重新登录',
      rto: '远程运维',
      account: '13800000001',
      admin: '13800000000',
      identPlaceholder: '手机号或账号',
      pwdPlaceholder: '密码',
    };
const DEMO_PASS = 'Corvex123!';
const ADMIN_PASS = 'Admin123!';

const world = new World(S);
// Session tokens the walk was given, searched for in the client's files at the end.
const sessionTokens: string[] = [];
// The account the registration made, approved later by the administrator.
let registered = '';
const page = () => world.page;

// A page-side marker that a reload would wipe.
const mark = () => page().evaluate(() => ((window as unknown as { __e2e: number }).__e2e = 1));
const marked = () => page().evaluate(() => (window as unknown as { __e2e?: number }).__e2e === 1);
// The address's hash; empty while the page is being replaced.
const hash = () =>
  page()
    .evaluate(() => window.location.hash)
    .catch(() => '');
const toast = (text: string) => page().locator('.ant-message-notice-content', { hasText: text });

async function onLoginPage() {
  await until(async () => (await hash()) === '#/login', 20_000, 'the login page');
  await page().locator('.cx-login-card').waitFor();
}

async function passwordWay() {
  if (!G) await page().locator('button.cx-way-password').click();
  await page().getByPlaceholder(TXT.identPlaceholder).waitFor();
}

async function signInWithPassword(ident: string, pass: string) {
  await passwordWay();
  await page().getByPlaceholder(TXT.identPlaceholder).fill(ident);
  await page().getByPlaceholder(TXT.pwdPlaceholder).fill(pass);
  await page().locator('.cx-login-submit').click();
}

// A UNet joined by this PC in an earlier session: the sign-in must leave
// it. Returns the network and the root file the sign-in must install.
async function earlierUNet(ident: string, pass: string) {
  const { address } = await world.zt<{ address: string }>('GET', '/status');
  const signIn = await world.sim('POST', '/cxs/sign-in', { ida: 'dwa', idp: 'phone', vid: address, ident, token: pass });
  const tok = signIn.headers.get('k-token') ?? '';
  expect(tok).not.toBe('');
  sessionTokens.push(tok);
  const root = (await world.sim<{ world: string; conf: string }>('GET', '/cxs/ctl/root', undefined, tok)).body;
  const moon = join(world.ztHome, 'moons.d', `${root.world}.moon`);
  mkdirSync(join(world.ztHome, 'moons.d'), { recursive: true });
  writeFileSync(moon, Buffer.from(root.conf, 'base64'));
  await world.sim('POST', '/__sim/zt/restart');
  await until(
    () =>
      world
        .zt<{ online: boolean }>('GET', '/status')
        .then((s) => s.online)
        .catch(() => false),
    20_000,
    'the ZeroTier service',
  );
  const dn = 'CX2401000000';
  const on = await world.sim<{ ok: boolean; result: { nwid: string } }>('PUT', `/cxs/ops/dtus/${dn}/unet`, { dn }, tok);
  const nwid = on.body.result.nwid;
  await world.zt('POST', `/network/${nwid}`);
  await until(
    () =>
      world.zt<{ status: string; name: string }>('GET', `/network/${nwid}`).then((n) => n.status === 'OK' && n.name.startsWith('cx-unet-')),
    20_000,
    'the earlier UNet',
  );
  unlinkSync(moon);
  return { nwid, moon };
}

async function joined(): Promise<string[]> {
  const nets = await world.zt<Array<{ nwid: string }>>('GET', '/network');
  return nets.map((n) => n.nwid);
}

// The storage key pair the build carries (a build setting of the local cloud).
function storageKeys() {
  const editions = readFileSync(join(REPO, 'cmake', 'editions.cmake'), 'utf8');
  return {
    id: /CORVEX_OSS_KEY_ID "([^"]+)"/.exec(editions)?.[1] ?? '',
    secret: /CORVEX_OSS_KEY_SECRET "([^"]+)"/.exec(editions)?.[1] ?? '',
  };
}

// Every password, token and key the walk used or was given, by name.
function walkSecrets(): Array<[string, string]> {
  const secrets: Array<[string, string]> = [
    ['demo password', DEMO_PASS],
    ['administrator password', ADMIN_PASS],
    ['bridge token', world.token],
    ['ZeroTier token', readFileSync(join(world.ztHome, 'authtoken.secret'), 'utf8').trim()],
    ...sessionTokens.map((t, i): [string, string] => [`session token ${i}`, t]),
  ];
  if (G) secrets.push(['registration password', 'Secret123']);
  return secrets.filter(([, v]) => v);
}

describe(`${S.edition} edition`, () => {
  beforeAll(() => world.start(), 180_000);
  afterAll(() => world.stop(), 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('lands on the login page without a session', async () => {
    await page().goto(world.url);
    await onLoginPage();
    if (!G) await page().locator('img.cx-qr').waitFor();
    await world.shot('login');
  });

  it('refuses a wrong password without reloading', async () => {
    await mark();
    await signInWithPassword(TXT.account, 'wrong-password');
    await toast(TXT.badCred).waitFor();
    expect(await marked()).toBe(true);
    expect(await hash()).toBe('#/login');
    await world.shot('wrong-password');
  });

  if (G) {
    it('registers an account with the code the simulator sent', async () => {
      const email = `e2e.${Date.now()}@corvex.local`;
      await page().locator('.cx-link-regist').click();
      const dialog = page().locator('.ant-modal', { hasText: 'Account registration' });
      await dialog.waitFor();
      await dialog.locator('#name').fill('E2E Tester');
      await dialog.locator('#corp').fill('Corvex QA');
      await dialog.locator('#ident').fill(email);
      await dialog.locator('#token').fill('Secret123');
      await dialog.locator('#token_confirm').fill('Secret123');
      await dialog.locator('.cx-code-send').click();
      await toast('Verification code has been sent!').waitFor();
      await isDisabled(dialog.locator('.cx-code-send'));
      const code = await until(
        () => world.sim<{ code?: string }>('GET', `/__sim/captcha?ident=${encodeURIComponent(email)}`).then((r) => r.body?.code),
        10_000,
        'the verification code',
      );
      await dialog.locator('#gcode').fill(code);
      await world.shot('registration');
      await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
      await toast('Operation successful').waitFor();
      await dialog.waitFor({ state: 'hidden' });
      registered = 'E2E Tester';
    });
  } else {
    it('shows the mini-program codes for registration and reset', async () => {
      for (const link of ['.cx-link-regist', '.cx-link-reset']) {
        await page().locator(link).click();
        const layer = page().locator('.cx-mp-layer');
        await layer.locator('img').evaluate((img: HTMLImageElement) => img.decode());
        await world.shot(link === '.cx-link-regist' ? 'mini-program-regist' : 'mini-program-reset');
        await layer.click();
        await layer.waitFor({ state: 'hidden' });
      }
    });
  }

  it('downloads the newer release with the progress layer and asks to restart', async () => {
    const tag = page().locator('.cx-update-tag');
    await hasText(tag, TXT.banner);
    // Slow enough to see the progress: about four seconds for the release.
    await world.sim('POST', '/__sim/faults', { oss_rate: Math.ceil(statSync(S.exe).size / 4) });
    // The tag pulses without end, so it is never still for a click.
    await tag.click({ force: true });
    await page().locator('.cx-update-layer').waitFor();
    await world.shot('update-progress');
    const ask = page().locator('.ant-modal-confirm', { hasText: TXT.restart });
    await ask.waitFor({ timeout: 60_000 });
    expect(await page().locator('.cx-update-layer').count()).toBe(0);
    await world.shot('update-restart');
    await ask.locator('.ant-modal-confirm-btns .ant-btn').first().click();
    await ask.waitFor({ state: 'hidden' });
    await world.sim('DELETE', '/__sim/faults');
    await isVisible(tag);
  });

  it('signs in, prepares the network and lands on the first menu page', async () => {
    const earlier = await earlierUNet(TXT.account, DEMO_PASS);
    expect(await joined()).toContain(earlier.nwid);
    if (G) {
      await page().locator('.cx-remember input').check();
      await signInWithPassword(TXT.account, DEMO_PASS);
    } else {
      // Back to the QR way: a new ticket, confirmed as if scanned in WeChat.
      const latest = () => world.sim<{ code: string }>('GET', '/__sim/wxa-latest').then((r) => r.body.code);
      const before = await latest();
      await page().locator('button.cx-way-wechat').click();
      const code = await until(
        async () => {
          const c = await latest();
          return c && c !== before ? c : undefined;
        },
        15_000,
        'a new sign-in ticket',
      );
      await page().locator('img.cx-qr').waitFor();
      await world.sim('GET', `/__sim/wxa-confirm?code=${encodeURIComponent(code)}`);
    }
    await until(async () => (await hash()) === '#/cxs/ops/dtu', 30_000, 'the first menu page');
    await page().locator('.cx-nav-selected', { hasText: TXT.rto }).waitFor();
    expect(existsSync(earlier.moon)).toBe(true);
    expect(await joined()).not.toContain(earlier.nwid);
    if (G) {
      const kept = await page().evaluate(() => localStorage.getItem('pwd:key:GLOBAL'));
      expect(kept).toContain('demo@corvex.local');
      expect(kept).not.toContain(DEMO_PASS);
    }
    await world.shot('first-menu-page');
  });

  if (G) {
    it('switches to Türkçe in place and keeps the session', async () => {
      await mark();
      await page().locator('.cx-lang-trigger').click();
      await page().locator('.ant-dropdown-menu-item', { hasText: 'Türkçe' }).click();
      await page().locator('.cx-nav-selected', { hasText: 'Uzaktan Bakım' }).waitFor();
      await page().locator('.cx-doc', { hasText: 'Belgeler' }).waitFor();
      expect(await hash()).toBe('#/cxs/ops/dtu');
      expect(await marked()).toBe(true);
      await world.shot('turkish');
      await page().locator('.cx-lang-trigger').click();
      await page().locator('.ant-dropdown-menu-item', { hasText: 'English' }).click();
      await page().locator('.cx-nav-selected', { hasText: 'RTO Mgmt' }).waitFor();
    });
  }

  it('shows No Auth to an ordinary user on the audit page', async () => {
    await page().evaluate(() => (window.location.hash = '#/top/audit'));
    await page().locator('.cx-no-auth', { hasText: 'No Auth' }).waitFor();
    await world.shot('no-auth');
  });

  it('shows the user information and signs out 5 s after a name change', async () => {
    await page().locator('.cx-user-menu').click();
    await page().locator('.ant-dropdown-menu-item').first().click();
    await until(async () => (await hash()) === '#/user/info', 10_000, 'the user information page');
    await page().locator('.cx-ident', { hasText: TXT.account }).waitFor();
    await page().locator('.cx-version').waitFor();
    await world.shot('user-info');
    await page().locator('.cx-edit-name').click();
    const dialog = page().locator('.ant-modal', { has: page().locator('#name') });
    await dialog.locator('#name').fill('Demo E2E');
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await page().locator('.cx-relogin-text', { hasText: TXT.relogin }).waitFor();
    const shown = Date.now();
    await world.shot('name-changed');
    await onLoginPage();
    const waited = Date.now() - shown;
    expect(waited).toBeGreaterThan(4_000);
    expect(waited).toBeLessThan(12_000);
    if (G) {
      // The remembered account fills the form again.
      await hasValue(page().getByPlaceholder(TXT.identPlaceholder), TXT.account);
      await hasValue(page().getByPlaceholder(TXT.pwdPlaceholder), DEMO_PASS);
    }
    await world.shot('signed-out');
  });

  it('takes the administrator to the audit page, where he approves a waiting account', async () => {
    if (G) await page().locator('.cx-remember input').uncheck();
    await signInWithPassword(TXT.admin, ADMIN_PASS);
    await until(async () => (await hash()) === '#/top/audit', 30_000, 'the audit page');
    const nav = page().locator('.cx-nav-item');
    await hasCount(nav, 1);
    await hasText(nav, G ? 'Audit management' : '审核管理');
    const table = page().locator('.cx-audit-table');
    await table.locator('tbody tr.ant-table-row').first().waitFor();
    const name = registered || ((await table.locator('tbody tr.ant-table-row td').nth(1).textContent()) ?? '');
    const row = table.locator('tbody tr.ant-table-row', { hasText: name });
    await world.shot('audit-waiting');
    await row.locator('button').click();
    const ask = page().locator('.ant-modal-confirm', { hasText: `用户 ${name} 通过审核？` });
    await ask.waitFor();
    await ask.locator('.ant-btn-primary').click();
    await hasCount(row, 0);
    await page().locator('.ant-radio-button-wrapper', { hasText: '已审核' }).click();
    const approved = table.locator('tbody tr.ant-table-row', { hasText: name });
    await approved.waitFor();
    await hasText(approved.locator('td').nth(3), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    await world.shot('audit-approved');
    if (G) {
      // Nobody is remembered now.
      expect(await page().evaluate(() => localStorage.getItem('pwd:key:GLOBAL'))).toBe('');
    }
  });

  it('saves a support bundle with the logs and facts support asks for, and none of the walk\u2019s secrets', async () => {
    const uiToken = await page().evaluate(() => localStorage.getItem('k-token'));
    if (uiToken) sessionTokens.push(uiToken);
    await page().locator('.cx-user-menu').click();
    await page().locator('.ant-dropdown-menu-item').first().click();
    await until(async () => (await hash()) === '#/user/info', 10_000, 'the user information page');
    const folder = join(world.work, 'bundle');
    mkdirSync(folder, { recursive: true });
    world.answer(folder);
    await page().locator('.cx-support-save').click();
    await toast(G ? 'Support bundle saved:' : '支持包已保存：').waitFor();
    await world.shot('support-bundle');
    const zips = readdirSync(folder).filter((f) => /^corvex-support-\d{8}-\d{6}\.zip$/.test(f));
    expect(zips).toHaveLength(1);
    // Every member, read with Python's zip reader.
    const dump = execFileSync('/usr/bin/python3', [
      '-c',
      'import json,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(json.dumps({n: z.read(n).decode("latin-1") for n in z.namelist()}))',
      join(folder, zips[0]),
    ]).toString();
    const members = JSON.parse(dump) as Record<string, string>;
    const logs = readdirSync(join(world.appDir, 'logs')).map((f) => `logs/${f}`);
    // The language choice is a file once the user has made one (the global edition's walk switches).
    const choice = existsSync(join(world.appDir, 'locale_env')) ? ['locale_env'] : [];
    if (G) expect(choice).toEqual(['locale_env']);
    expect(Object.keys(members)).toEqual(
      expect.arrayContaining([...logs, 'versions.json', 'system.txt', 'settings.txt', 'files.txt', ...choice]),
    );
    expect(members['versions.json']).toMatch(/"zerotier": "\{\\"address\\"/);
    expect(members['files.txt']).toMatch(/logs\/app\.log\t\d+/);
    const keys = storageKeys();
    const hits: string[] = [];
    for (const [name, text] of Object.entries(members))
      for (const [what, value] of [...walkSecrets(), ['storage key id', keys.id], ['storage key secret', keys.secret]])
        for (const [form, v] of [
          ['', value],
          [' (base64)', Buffer.from(value).toString('base64')],
          [' (URL-encoded)', encodeURIComponent(value)],
        ])
          if (text.includes(v)) hits.push(`${what}${form} in ${name}`);
    expect(hits).toEqual([]);
  });

  it('leaves no password, token or key in its logs or any file it wrote', async () => {
    // Its shutdown writes too: the search comes after it.
    await world.stopClient();

    // Every file under the client's folder and its data folder.
    const files: string[] = [];
    const walk = (d: string) => {
      if (!existsSync(d)) return;
      for (const e of readdirSync(d, { withFileTypes: true })) {
        const p = join(d, e.name);
        if (e.isDirectory()) walk(p);
        else if (e.isFile()) files.push(p);
      }
    };
    walk(world.appDir);
    // In its data folder the program writes files beside each other (the
    // sealing key); the folders below are the web view's own storage, the
    // window's counterpart of the browser profile the HTTP shell's page has.
    const data = join(world.work, 'data');
    for (const app of existsSync(data) ? readdirSync(data, { withFileTypes: true }) : []) {
      if (!app.isDirectory()) continue;
      for (const e of readdirSync(join(data, app.name), { withFileTypes: true })) if (e.isFile()) files.push(join(data, app.name, e.name));
    }
    const logs = files.filter((f) => f.includes('/logs/'));
    expect(logs.map((f) => f.split('/').pop())).toEqual(expect.arrayContaining(['app.log', 'gui.log']));
    // Logs are the user's alone.
    for (const f of logs) expect((statSync(f).mode & 0o777).toString(8), f).toBe('600');

    const storageSecret = storageKeys().secret;
    expect(storageSecret).not.toBe('');
    const secrets = walkSecrets();
    // The executable carries the storage key pair as a build setting; the
    // program's own copies of it (itself, the pulled release) are no file it
    // writes the key into.
    const isProgram = (f: string) => /\/(Corvex[^/]*|update\.exe(\.temp)?)$/.test(f);
    const keyFile = files.find((f) => f.endsWith('/key'));
    const hits: string[] = [];
    for (const f of files) {
      const text = readFileSync(f).toString('latin1');
      for (const [what, value] of secrets) if (value && text.includes(value)) hits.push(`${what} in ${f}`);
      if (!isProgram(f) && text.includes(storageSecret)) hits.push(`storage key secret in ${f}`);
      if (keyFile && f !== keyFile) {
        const key = readFileSync(keyFile, 'utf8').trim();
        if (key && text.includes(key)) hits.push(`sealing key in ${f}`);
      }
    }
    expect(hits).toEqual([]);
  });
});
