// The DTU operations page against the real back end and the simulated
// cloud, in the edition named by E2E_EDITION: HMI Net and its round-trip
// time, the engineering tool, the FTP browser, the variable monitor, the
// PLC Net, the VNC view, releases, the owner's forced exit and the outage
// banner with the ZeroTier restart.
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { settings, until, World } from './harness';
import { hasCount, hasText, isDisabled, isVisible } from './expect';

const S = settings();
const G = S.edition === 'global';
const TXT = G
  ? {
      account: 'demo@corvex.local',
      identPlaceholder: 'Email',
      pwdPlaceholder: 'Password',
      done: 'Operation successful',
      uploaded: 'Upload successful, file:',
      downloaded: 'Download successful at location:',
      restarted: 'Restart Successful.',
      speedName: 'Line speed',
      direct: 'Direct',
      relayed: 'Relayed',
      linkTitle: 'Link quality',
    }
  : {
      account: '13800000001',
      identPlaceholder: '手机号或账号',
      pwdPlaceholder: '密码',
      done: '操作成功',
      uploaded: '上传成功，文件：',
      downloaded: '下载成功，位置：',
      restarted: '重启成功。',
      speedName: '线速度',
      direct: '直连',
      relayed: '中继',
      linkTitle: '链路质量',
    };
const DEMO_PASS = 'Corvex123!';
const PACKAGING = 'CX2401000000';
const MIXER = 'CX2401000007';
// Slow enough that a large transfer can be watched and cancelled.
const FTP_RATE = 2_000_000;

const world = new World(S);
const page = () => world.page;
const tool = join(world.work, 'hexlo');
const files = join(world.work, 'files');
const saved = join(world.work, 'saved');

// The engineering tool's stand-in: the two programs, the settings file and
// the text table with the display names of two HMI variables.
function standIn(): string {
  // Beside the client in its build folder, or one folder up for the other
  // edition's client linked in the same tree.
  const places = [
    process.env.E2E_STANDIN ?? '',
    join(dirname(S.exe), 'tests', 'binx', 'binx_standin'),
    join(dirname(S.exe), '..', 'tests', 'binx', 'binx_standin'),
  ];
  const own = places.find((p) => p && existsSync(p));
  if (!own) throw new Error(`the tool stand-in is missing at "${places[1]}"; build it with: ninja -C ${dirname(S.exe)} binx_standin`);
  return own;
}

function prepareTool() {
  const bin = standIn();
  mkdirSync(join(tool, 'Config'), { recursive: true });
  copyFileSync(bin, join(tool, 'HxpDownloader.exe'));
  copyFileSync(bin, join(tool, 'Hxpview.exe'));
  copyFileSync(bin, join(tool, 'plc-studio.exe'));
  writeFileSync(join(tool, 'Config', 'CommunicationParameter.ini'), '[CommunicationParam]\nCommunicationType=Serial\nIP=0.0.0.0\n');
  writeFileSync(
    join(tool, 'SysRegAddr.ge'),
    `<?xml version="1.0" encoding="utf-8"?>
<SysReg><Strings>
<CHS><string ID="1" Name="Var_007">线速度</string><string ID="2" Name="Var_014">温度</string></CHS>
<ENG><string ID="1" Name="Var_007">Line speed</string><string ID="2" Name="Var_014">Temperature</string></ENG>
</Strings></SysReg>
`,
  );
}

const toast = (text: string) => page().locator('.ant-message-notice-content', { hasText: text });
const card = (name: string) => page().locator('.cx-card', { hasText: name });
const hmiRow = (name: string) => card(name).locator('.cx-net-hmi');
const plcRow = (name: string) => card(name).locator('.cx-net-plc');
const view = async (row: ReturnType<typeof hmiRow>, want: string, timeoutMs = 20_000) =>
  until(async () => (await row.getAttribute('data-view').catch(() => null)) === want, timeoutMs, `view "${want}"`);
const hash = () =>
  page()
    .evaluate(() => window.location.hash)
    .catch(() => '');

// A right click at an element of the page (the walks avoid mouse
// coordinates; the event carries the element's own position).
async function contextMenuAt(selector: string, text?: string) {
  await page().evaluate(
    ({ selector, text }) => {
      const el = [...document.querySelectorAll(selector)].find((e) => !text || (e.textContent ?? '').includes(text));
      if (!el) throw new Error(`nothing at ${selector} ${text ?? ''}`);
      const r = el.getBoundingClientRect();
      el.dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 30, clientY: r.top + r.height / 2 }),
      );
    },
    { selector, text },
  );
}

async function menuItem(key: string) {
  const item = page().locator(`.cx-ftp-menu [data-key="${key}"]`);
  await item.waitFor();
  await item.click();
}

async function switchHmiOn(name: string) {
  await hmiRow(name).locator('.ant-switch').click();
  await view(hmiRow(name), 'work', 30_000);
  await hasText(card(name).locator('.cx-chip .cx-rtt-ok').first(), /^\d+ ms$/);
}

// The cell texts of the monitor's value column, sampled for a while: the
// moments at which the first row's value changed.
async function valueChanges(ms: number): Promise<number[]> {
  const cell = page().locator('.cx-var-table .ant-table-row .cx-var-value').first();
  const times: number[] = [];
  let last = await cell.textContent();
  const end = Date.now() + ms;
  while (Date.now() < end) {
    await page().waitForTimeout(100);
    const now = await cell.textContent();
    if (now !== last) {
      times.push(Date.now());
      last = now;
    }
  }
  return times;
}

const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

describe(`${S.edition} edition: DTU operations`, () => {
  beforeAll(async () => {
    prepareTool();
    mkdirSync(files, { recursive: true });
    mkdirSync(saved, { recursive: true });
    // The client (and through it the stand-in tool) inherits this.
    process.env.STANDIN_SLEEP_MS = '4000';
    await world.start();
    await world.sim('POST', '/__sim/faults', { dtu_ftp_rate: FTP_RATE });
    await page().goto(world.url);
    await page().evaluate(
      ({ hxp, plc }) => {
        localStorage.setItem('hxp-path', hxp);
        localStorage.setItem('plc-path', plc);
      },
      { hxp: tool, plc: join(tool, 'plc-studio.exe') },
    );
    await until(async () => (await hash()) === '#/login', 30_000, 'the login page');
    if (!G) await page().locator('button.cx-way-password').click();
    await page().getByPlaceholder(TXT.identPlaceholder).fill(TXT.account);
    await page().getByPlaceholder(TXT.pwdPlaceholder).fill(DEMO_PASS);
    await page().locator('.cx-login-submit').click();
    await until(async () => (await hash()) === '#/cxs/ops/dtu', 60_000, 'the DTU operations page');
  }, 240_000);
  afterAll(async () => {
    await world.sim('POST', '/__sim/net/mute', { dn: MIXER, on: false }).catch(() => undefined);
    await world.stop();
  }, 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('shows nine cards in three rows with the pager below', async () => {
    await hasCount(page().locator('.cx-card'), 9);
    await card('Packaging Line 1').waitFor();
    const tops = await page().evaluate(() =>
      [...document.querySelectorAll('.cx-card')].map((c) => Math.round(c.getBoundingClientRect().top)),
    );
    expect(new Set(tops).size).toBe(3);
    await isVisible(page().locator('.cx-ops-pager .cx-pager'));
    expect(await page().locator('.cx-filter-groups .ant-tree-treenode').count()).toBeGreaterThan(0);
    await world.shot('ops-page');
  });

  it('switches the HMI Net of "Packaging Line 1" on: "join", then "work" with a green round-trip time', async () => {
    await hmiRow('Packaging Line 1').locator('.ant-switch').click();
    await view(hmiRow('Packaging Line 1'), 'join');
    await world.shot('hmi-net-join');
    // Loopback answers in under a millisecond, which the watch reads as 0 ms
    // and the card rightly keeps at "join"; the simulator delays the replies
    // only where it may set routing rules (as root).
    if (world.simLog.join('').includes('dtu round trip: as loopback answers'))
      throw new Error('the simulator could not delay the DTU addresses\u2019 replies (it needs root and the ip tool); see its log');
    await view(hmiRow('Packaging Line 1'), 'work', 30_000);
    const chip = card('Packaging Line 1').locator('.cx-chip').first();
    await hasText(chip.locator('.cx-chip-addr'), /^127\.0\.10\.\d+$/);
    await hasText(chip.locator('.cx-rtt-ok'), /^\d+ ms$/);
    const color = await chip.locator('.cx-rtt-ok').evaluate((e) => getComputedStyle(e).color);
    expect(color).toBe('rgb(90, 194, 98)');
    await world.shot('hmi-net-work');
  }, 60_000);

  it('tells how the link goes: a path tag that follows the service, and the chip\u2019s panel of the last minutes', async () => {
    // The serial number ends in an even digit: the simulated service reaches its node directly.
    const tag = card('Packaging Line 1').locator('.cx-path-tag');
    await hasText(tag, TXT.direct);
    const chip = card('Packaging Line 1').locator('.cx-chip').first();
    await chip.hover();
    const panel = page().locator('.ant-popover', { hasText: TXT.linkTitle });
    await panel.locator('.cx-link-spark').waitFor();
    expect(await panel.locator('.cx-link-spark polyline').count()).toBe(1);
    await hasText(panel.locator('.cx-link-min'), /^\d+ ms$/);
    await hasText(panel.locator('.cx-link-loss'), /^\d+(\.\d)? %$/);
    await world.shot('link-panel');
    await world.sim('POST', '/__sim/zt/peer', { dn: PACKAGING, path: 'relayed' });
    await page().locator('.cx-ops-search input').hover();
    await hasText(tag, TXT.relayed);
    await tag.hover();
    await page().locator('.ant-tooltip', { hasText: '9993' }).waitFor();
    await world.shot('path-relayed');
    await world.sim('POST', '/__sim/zt/peer', { dn: PACKAGING, path: 'auto' });
    // Pointing away closes the panel and the tooltip again: at the page's
    // far corner, since the longer tooltip can reach over the search box.
    await page().locator('.cx-ops-refresh').hover();
    await page()
      .locator('.ant-popover:not(.ant-popover-hidden), .ant-tooltip:not(.ant-tooltip-hidden)')
      .first()
      .waitFor({ state: 'hidden' });
  }, 60_000);

  it('opens "HMI Tool": the stand-in downloader starts with the address in its settings', async () => {
    await card('Packaging Line 1').locator('.cx-btn-tool').click();
    await toast(TXT.done).waitFor({ timeout: 20_000 });
    const rec = join(tool, 'HxpDownloader.exe.rec');
    await until(async () => existsSync(rec), 10_000, 'the stand-in record');
    const run = JSON.parse(readFileSync(rec, 'utf8').trim().split('\n').pop()!) as { cwd: string };
    expect(run.cwd).toBe(tool);
    const ini = readFileSync(join(tool, 'Config', 'CommunicationParameter.ini'), 'utf8');
    expect(ini).toMatch(/CommunicationType\s*=\s*Network/);
    expect(ini).toMatch(/IP\s*=\s*127\.0\.10\.\d+/);
  }, 40_000);

  describe('FTP browser', () => {
    const small = `e2e-${randomBytes(3).toString('hex')}.bin`;
    const big = `large-${randomBytes(3).toString('hex')}.bin`;
    const smallBytes = randomBytes(300 * 1024);
    const dialog = () => page().locator('.cx-ftp-dialog');
    const row = (name: string) => dialog().locator('tr.ant-table-row', { hasText: name });
    // A user clicks a row at its name; the window's driver, too, can only
    // click a cell, not the row element itself.
    const nameCell = (name: string) => row(name).locator('td').first();

    it('connects and lists the DTU\u2019s files with icons and sizes', async () => {
      await card('Packaging Line 1').locator('.cx-btn-ftp').click();
      await dialog().locator('.cx-ftp-online').waitFor({ timeout: 20_000 });
      await row('readme.txt').waitFor();
      await hasText(row('empty.dat').locator('td').nth(3), '0 B');
      await hasText(row('data_10000.bin').locator('td').nth(3), '10 K');
      await hasText(row('project').locator('td').nth(3), '');
      await world.shot('ftp-listing');
    }, 40_000);

    it('uploads a file, lists it and downloads it back byte-identical', async () => {
      writeFileSync(join(files, small), smallBytes);
      world.answer(join(files, small));
      await contextMenuAt('.cx-ftp-list');
      await menuItem('upload');
      await toast(`${TXT.uploaded} ${join(files, small)}`).waitFor({ timeout: 20_000 });
      await row(small).waitFor();
      await hasText(row(small).locator('td').nth(3), '300 K');

      await nameCell(small).click();
      world.answer(saved);
      await contextMenuAt('.cx-ftp-dialog tr.ant-table-row', small);
      await menuItem('download');
      await toast(`${TXT.downloaded} ${join(saved, small)}`).waitFor({ timeout: 20_000 });
      expect(readFileSync(join(saved, small)).equals(smallBytes)).toBe(true);
    }, 60_000);

    it('offers no download for a folder, makes a folder, enters it, goes up and removes it', async () => {
      await nameCell('logs').click();
      await contextMenuAt('.cx-ftp-dialog tr.ant-table-row', 'logs');
      expect(await page().locator('.cx-ftp-menu [data-key="download"]').getAttribute('aria-disabled')).toBe('true');
      await menuItem('mkdir');
      const naming = page().locator('.ant-modal', { has: page().locator('#name') });
      await naming.locator('#name').fill('e2e-folder');
      await naming.locator('.ant-modal-footer .ant-btn-primary').click();
      await row('e2e-folder').waitFor();
      await world.shot('ftp-new-folder');

      await nameCell('e2e-folder').dblclick();
      await hasText(dialog().locator('.cx-ftp-cwd'), '/e2e-folder');
      await hasCount(row('readme.txt'), 0);
      await dialog().locator('.cx-ftp-up').click();
      // Back at the top: its path, its files, and no way further up.
      await hasText(dialog().locator('.cx-ftp-cwd'), '/');
      await row('readme.txt').waitFor();
      await row('e2e-folder').waitFor();
      await hasCount(dialog().locator('.cx-ftp-up'), 0);

      await nameCell('e2e-folder').click();
      await contextMenuAt('.cx-ftp-dialog tr.ant-table-row', 'e2e-folder');
      await menuItem('delete');
      await page().locator('.ant-modal-confirm .ant-btn-primary').click();
      await hasCount(row('e2e-folder'), 0);
    }, 60_000);

    it('cancels a large upload when the browser closes, without a success message', async () => {
      writeFileSync(join(files, big), randomBytes(24 * 1024 * 1024));
      world.answer(join(files, big));
      await contextMenuAt('.cx-ftp-list');
      await menuItem('upload');
      const overlay = dialog().locator('.cx-ftp-overlay');
      await overlay.waitFor({ timeout: 20_000 });
      await hasText(overlay.locator('.ant-progress-text'), /^\d+\.\d\d%$/);
      await world.shot('ftp-upload-progress');
      await dialog().locator('.ant-modal-close').click();
      await dialog().waitFor({ state: 'hidden' });
      await page().waitForTimeout(3000);
      expect(await toast(big).count()).toBe(0);

      // Opened again: the cut file is listed, shorter than the local one.
      await card('Packaging Line 1').locator('.cx-btn-ftp').click();
      await dialog().locator('.cx-ftp-online').waitFor({ timeout: 20_000 });
      await row(big).waitFor();
      const size = ((await row(big).locator('td').nth(3).textContent()) ?? '').trim();
      const m = /^(\d+) ([BKM])$/.exec(size);
      expect(m, `size "${size}"`).not.toBeNull();
      expect(Number(m![1]) * 1024 ** 'BKM'.indexOf(m![2])).toBeLessThan(24 * 1024 * 1024);
      await dialog().locator('.ant-modal-footer .ant-btn-primary').click();
      await dialog().waitFor({ state: 'hidden' });
    }, 90_000);
  });

  it('picks HMI variables in the monitor and sees their values change at the chosen frequency', async () => {
    await card('Packaging Line 1').locator('.cx-btn-watch').click();
    const dialog = page().locator('.cx-var-dialog');
    await dialog.locator('.cx-var-online').waitFor({ timeout: 30_000 });
    await dialog.locator('.cx-var-edit').click();
    const editor = page().locator('.cx-var-editor');
    await editor.locator('.cx-chooser-left .ant-table-row').first().waitFor();
    const search = editor.locator('.cx-chooser-left input[type="search"]');
    for (const name of ['Var_007', 'Var_014']) {
      await search.fill(name);
      // The search goes by the variable's name; the row shows its display name.
      await hasCount(editor.locator('.cx-chooser-left .ant-table-row'), 1);
      await editor.locator('.cx-chooser-left .ant-table-row').first().click();
    }
    await editor.locator('button.cx-var-add').click();
    await hasCount(editor.locator('.cx-chooser-right .ant-table-row'), 2);
    await hasText(editor.locator('.cx-selected'), '2');
    await hasText(editor.locator('.cx-remain'), '18');
    await editor.locator('.cx-var-editor-freq input').fill('1');
    await world.shot('var-editor');
    await editor.locator('.ant-modal-footer .ant-btn-primary').click();
    await editor.waitFor({ state: 'hidden' });

    const rows = dialog.locator('.cx-var-table .ant-table-row');
    await hasCount(rows, 2);
    await hasText(rows.first().locator('.ant-table-cell').nth(1), TXT.speedName);
    await until(async () => ((await rows.first().locator('.cx-var-value').textContent()) ?? '') !== '', 10_000, 'a value');
    const fast = gaps(await valueChanges(6000));
    expect(fast.length).toBeGreaterThanOrEqual(3);
    expect(median(fast)).toBeGreaterThan(600);
    expect(median(fast)).toBeLessThan(1600);
    await world.shot('var-monitor-1s');

    await dialog.locator('.cx-var-freq-input input').fill('2');
    await page().waitForTimeout(2500);
    const slow = gaps(await valueChanges(9000));
    expect(slow.length).toBeGreaterThanOrEqual(2);
    expect(median(slow)).toBeGreaterThan(1600);
    expect(median(slow)).toBeLessThan(2600);
    const stored = await page().evaluate(() => JSON.parse(localStorage.getItem('HxpVars') ?? '{}'));
    expect(stored[PACKAGING]).toMatchObject({ refreshFrequency: 2 });
    expect(stored[PACKAGING].hxpTable.map((v: { name: string }) => v.name)).toEqual(['Var_007', 'Var_014']);

    // The HMI host stops answering: the library's text in red, the values
    // under the spinner; once it answers again the list is watched anew.
    await world.sim('POST', '/__sim/hmi/mute', { dn: PACKAGING, on: true });
    await dialog.locator('.cx-var-failed').waitFor({ timeout: 30_000 });
    await world.shot('var-monitor-host-gone');
    await world.sim('POST', '/__sim/hmi/mute', { dn: PACKAGING, on: false });
    await dialog.locator('.cx-var-online').waitFor({ timeout: 40_000 });
    expect((await valueChanges(5000)).length).toBeGreaterThanOrEqual(1);
    await dialog.locator('.ant-modal-close').click();
    await dialog.waitFor({ state: 'hidden' });
  }, 150_000);

  it('routes a PLC, and meets the occupied banner on a second DTU', async () => {
    await plcRow('Packaging Line 1').locator('.ant-switch').click();
    const plc = page().locator('.cx-plc-dialog');
    await plc.waitFor();
    const boxes = ['192', '168', '1', '10'];
    for (const [i, v] of boxes.entries()) await plc.locator(`input.cx-ip-part-${i + 1}`).fill(v);
    await world.shot('plc-dialog');
    await plc.locator('.ant-modal-footer .ant-btn-primary').click();
    await plc.waitFor({ state: 'hidden' });
    await view(plcRow('Packaging Line 1'), 'work', 30_000);
    const plcChip = card('Packaging Line 1').locator('.cx-chip', { hasText: 'PLC:' });
    await hasText(plcChip.locator('.cx-chip-addr'), /^127\.0\.20\.\d+$/);
    await hasText(plcChip.locator('.cx-rtt-ok'), /^\d+ ms$/);
    await world.shot('plc-net-work');

    await switchHmiOn('Mixer Station');
    await plcRow('Mixer Station').locator('.ant-switch').click();
    await plc.locator('.cx-plc-occupied').waitFor();
    await hasText(plc.locator('.cx-plc-holder'), 'Packaging Line 1');
    await isDisabled(plc.locator('.ant-modal-footer .ant-btn-primary'));
    await world.shot('plc-occupied');
    await plc.locator('.ant-modal-footer .ant-btn').first().click();
    await plc.waitFor({ state: 'hidden' });
  }, 90_000);

  it('opens the VNC view in a drawer and closes it again', async () => {
    await card('Packaging Line 1').locator('.cx-link-vnc').click();
    const drawer = page().locator('.cx-vnc-drawer');
    await drawer.locator('.cx-vnc-frame').waitFor();
    const src = (await drawer.locator('.cx-vnc-frame').getAttribute('src')) ?? '';
    expect(src).toMatch(new RegExp(`/cxs/ops/vnc/\\?dn=${PACKAGING}&k=[^&]+&locale=${G ? 'en-US' : 'zh-CN'}&t=\\d{13}$`));
    await until(async () => (await drawer.locator('.ant-spin-spinning').count()) === 0, 20_000, 'the VNC page');
    await world.shot('vnc-drawer');
    await drawer.locator('.ant-drawer-close').click();
    await drawer.waitFor({ state: 'hidden' });
  }, 40_000);

  it('releases the HMI Net: "exit", then "idle"', async () => {
    await hmiRow('Packaging Line 1').locator('.ant-switch').click();
    await view(hmiRow('Packaging Line 1'), 'exit');
    await world.shot('hmi-net-exit');
    await view(hmiRow('Packaging Line 1'), 'idle', 30_000);
    expect(await card('Packaging Line 1').locator('.cx-chip').count()).toBe(0);
  }, 60_000);

  it('lets the owner force another user out of "Kaynak Robotu 2"', async () => {
    const c = card('Kaynak Robotu 2');
    await hasText(c.locator('.cx-card-holder-name'), 'Emre Kaya');
    await world.shot('force-exit-before');
    await c.locator('.cx-force-exit').click();
    await until(async () => (await c.locator('.cx-card-holder').count()) === 0, 30_000, 'the released HMI Net');
    await view(hmiRow('Kaynak Robotu 2'), 'idle');
  }, 60_000);

  it('warns when the addresses stop answering and restarts the ZeroTier service', async () => {
    const muted = await world.sim<{ muted: boolean; error: string }>('POST', '/__sim/net/mute', { dn: MIXER, on: true });
    expect(muted.body).toMatchObject({ muted: true, error: '' });
    await hasText(card('Mixer Station').locator('.cx-chip .cx-rtt-bad').first(), '- ms');
    const banner = page().locator('.cx-outage');
    // The back end calls an outage long after 120 s without a reply.
    await banner.waitFor({ timeout: 170_000 });
    await world.shot('outage-banner');
    await banner.hover();
    await page().locator('.cx-restart-vpn').click();
    const spin = page().locator('.cx-ops-fullspin');
    await hasText(spin.locator('.cx-ops-fullspin-text'), /\d+\.\.\.$/);
    await world.shot('vpn-restarting');
    await hasText(spin.locator('.cx-ops-fullspin-text'), TXT.restarted);
    await spin.waitFor({ state: 'hidden', timeout: 10_000 });
    await world.sim('POST', '/__sim/net/mute', { dn: MIXER, on: false });
    await banner.waitFor({ state: 'hidden', timeout: 60_000 });
    await hasText(card('Mixer Station').locator('.cx-chip .cx-rtt-ok').first(), /^\d+ ms$/);
    await world.shot('outage-over');
  }, 300_000);
});
