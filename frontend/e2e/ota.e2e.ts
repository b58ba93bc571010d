// The OTA page and the operation log against the real back end and the
// simulated cloud: a real upload through the server's FTP service (and one
// that the service breaks off), a dispatch followed down to each DTU's
// result, history, edit, delete, and the log of all of it.
import { createHash, randomBytes } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { settings, until, World } from './harness';
import { hasCount, hasText, isDisabled, isVisible } from './expect';

const S = settings();
const G = S.edition === 'global';

const TXT = G
  ? {
      account: 'demo@corvex.local',
      demoName: 'Demo User',
      identPlaceholder: 'Email',
      pwdPlaceholder: 'Password',
      navOta: 'File Mgmt',
      navLog: 'Logs',
      project: 'Project file',
      uploadOk: 'Upload successful',
      uploadFail: 'Upload failed',
      modOk: 'Modification successful',
      delOk: 'Deletion successful',
      issueOk: 'Issuance successful',
      atLeastOne: 'Select at least one',
      word: 'Confirm',
      opt0: 'Clearing Disk Register Data',
      opt5: 'Clear local database',
      success: 'Success',
      failure: 'Failure',
      exception: 'Exception',
      timeout: 'Server connection timed out',
      hash: 'OTA file verification failed',
      fileMgmt: 'File Mgmt',
      add: 'Add project file',
      issue: 'Issue project file',
      del: 'Delete project file',
      file: 'File',
    }
  : {
      account: '13800000001',
      demoName: '演示用户',
      identPlaceholder: '手机号或账号',
      pwdPlaceholder: '密码',
      navOta: '文件管理',
      navLog: '日志',
      project: '工程文件',
      uploadOk: '上传成功',
      uploadFail: '上传失败',
      modOk: '修改成功',
      delOk: '删除成功',
      issueOk: '下发成功',
      atLeastOne: '至少选择一个',
      word: '确认',
      opt0: '清除磁盘寄存器数据',
      opt5: '清除本地数据库',
      success: '成功',
      failure: '失败',
      exception: '异常',
      timeout: '服务器连接超时',
      hash: 'OTA文件校验失败',
      fileMgmt: '文件管理',
      add: '添加工程文件',
      issue: '下发工程文件',
      del: '删除工程文件',
      file: '文件',
    };
const DEMO_PASS = 'Corvex123!';
const MB = 1 << 20;

const world = new World(S);
const page = () => world.page;
const hash = () =>
  page()
    .evaluate(() => window.location.hash)
    .catch(() => '');
const toast = (text: string | RegExp) => page().locator('.ant-message-notice-content', { hasText: text });
// The open drop-down of a choice or a date picker (closed ones stay in the page, hidden).
const openSelect = () => page().locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
const openPicker = () => page().locator('.ant-picker-dropdown:not(.ant-picker-dropdown-hidden)');

// A 20 MB project file of random bytes, made for this run.
const fileName = `line-e2e-${S.edition}-${Date.now().toString(36)}.propkg`;
const localFile = join(world.work, fileName);
let localMd5 = '';
let fileId = '';

const row = () => page().locator('.cx-ota-table tbody tr.ant-table-row', { hasText: fileName });

async function token(): Promise<string> {
  return page().evaluate(() => localStorage.getItem('k-token') ?? '');
}

async function chooseToday(picker: string) {
  await page().locator(`${picker} input`).first().click();
  const today = openPicker().locator('.ant-picker-cell-today.ant-picker-cell-in-view');
  await today.click();
  await today.click();
  await openPicker()
    .waitFor({ state: 'detached' })
    .catch(() => undefined);
}

// The messages shown from now on, recorded as they appear: a short one can
// come and go between two looks of the window's driver.
async function recordToasts() {
  await page().evaluate(() => {
    const w = window as unknown as { cxToasts?: string[] };
    w.cxToasts = [];
    new MutationObserver(() => {
      for (const e of document.querySelectorAll('.ant-message-notice-content')) {
        const text = e.textContent ?? '';
        if (!w.cxToasts!.includes(text)) w.cxToasts!.push(text);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}
const sawToast = (text: string) =>
  until(
    async () => (await page().evaluate(() => (window as unknown as { cxToasts?: string[] }).cxToasts ?? [])).some((t) => t.includes(text)),
    20_000,
    `the message "${text}"`,
  );

async function pick(select: string, title: string) {
  await page().locator(`${select} .ant-select-selector`).click();
  await openSelect().locator(`.ant-select-item-option[title="${title}"]`).click();
}

describe(`${S.edition} edition: OTA files and the operation log`, () => {
  beforeAll(async () => {
    const data = randomBytes(20 * MB);
    writeFileSync(localFile, data);
    localMd5 = createHash('md5').update(data).digest('hex');
    await world.start();
  }, 180_000);
  afterAll(() => world.stop(), 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('signs in and opens the OTA page', async () => {
    await page().goto(world.url);
    // The start-up data comes first; on a busy machine that takes a while.
    await until(async () => (await hash()) === '#/login', 90_000, 'the login page');
    await page().locator('.cx-login-card').waitFor();
    if (!G) await page().locator('button.cx-way-password').click();
    await page().getByPlaceholder(TXT.identPlaceholder).fill(TXT.account);
    await page().getByPlaceholder(TXT.pwdPlaceholder).fill(DEMO_PASS);
    await page().locator('.cx-login-submit').click();
    await until(async () => (await hash()) === '#/cxs/ops/dtu', 30_000, 'the first menu page');
    await page().locator('.cx-nav-item', { hasText: TXT.navOta }).click();
    await until(async () => (await hash()) === '#/cxs/ctl/ota', 10_000, 'the OTA page');
    await page().locator('.cx-ota-table tbody tr.ant-table-row').first().waitFor();
    await world.shot('ota-list');
  }, 180_000);

  it('uploads a 20 MB project file with its progress and registers it with its size and MD5', async () => {
    // Slow enough to watch: the transfer takes about 5 s and the
    // registration waits 2 s, so 100 % stays on screen for a moment.
    await world.sim('POST', '/__sim/ota-ftp', { on: true, rate: 4 * MB });
    await world.sim('POST', '/__sim/faults', { slow_ms: 2000, match: '/cxs/ctl/ota-ftp' });
    try {
      await page().locator('.cx-ota-add').click();
      const dialog = page().locator('.cx-ota-upload');
      await dialog.locator('.cx-ota-kind').waitFor();
      world.answer(localFile);
      await dialog.locator('.cx-ota-drop').click();
      await dialog.locator('.cx-ota-upload-progress').waitFor();
      await world.shot('upload-progress');
      await hasText(dialog.locator('.ant-progress-text'), '100%');
      await world.shot('upload-100');
      await toast(TXT.uploadOk).waitFor({ timeout: 20_000 });
      await dialog.waitFor({ state: 'hidden' });
    } finally {
      await world.sim('DELETE', '/__sim/faults');
      await world.sim('POST', '/__sim/ota-ftp', { on: true, rate: 0 });
    }
    await row().waitFor();
    await hasText(row().locator('td').nth(2), TXT.project);
    await hasText(row().locator('td').nth(3), '20 MB');
    fileId = ((await row().locator('td').nth(1).textContent()) ?? '').trim();
    expect(fileId).not.toBe('');
    // What the server's FTP service holds is the very file, byte for byte.
    const store = join(world.work, 'sim-state', G ? 'europe' : 'china', 'ota-ftp');
    const sums = readdirSync(store).map((n) =>
      createHash('md5')
        .update(readFileSync(join(store, n)))
        .digest('hex'),
    );
    expect(sums).toContain(localMd5);
    await world.shot('uploaded');
  });

  it('tells why an upload failed when the FTP service stops mid-transfer, and registers nothing', async () => {
    await world.sim('POST', '/__sim/ota-ftp', { on: true, rate: 1 * MB });
    try {
      await page().locator('.cx-ota-add').click();
      const dialog = page().locator('.cx-ota-upload');
      world.answer(localFile);
      await dialog.locator('.cx-ota-drop').click();
      await dialog.locator('.cx-ota-upload-progress').waitFor();
      await until(
        async () => Number(((await dialog.locator('.ant-progress-text').textContent()) ?? '').replace('%', '')) >= 5,
        30_000,
        'a part of the file sent',
      );
      await world.sim('POST', '/__sim/ota-ftp', { on: false });
      await toast(TXT.uploadFail).waitFor({ timeout: 20_000 });
      // Back at its start, usable again.
      await isVisible(dialog.locator('.cx-ota-drop'));
      await isVisible(dialog.locator('.cx-ota-kind'));
      await world.shot('upload-failed');
      await dialog.locator('.ant-modal-footer .ant-btn').click();
      await dialog.waitFor({ state: 'hidden' });
    } finally {
      await world.sim('POST', '/__sim/ota-ftp', { on: true, rate: 0 });
    }
    // The server holds the one record of the earlier upload, and so does
    // the list once a refresh has answered: its reply is held back so that
    // the spinner shows it was asked and then answered.
    const tok = await token();
    const held = await world.sim<Array<{ name: string }>>(
      'GET',
      `/cxs/ctl/otas?pp=0&ps=10&k=${encodeURIComponent(fileName)}`,
      undefined,
      tok,
    );
    expect(held.body.map((f) => f.name)).toEqual([fileName]);
    await world.sim('POST', '/__sim/faults', { slow_ms: 1500, match: '/cxs/ctl/otas' });
    try {
      await page().locator('.cx-ota-refresh').click();
      const spinner = page().locator('.ant-spin-spinning');
      await spinner.waitFor();
      await spinner.waitFor({ state: 'hidden', timeout: 20_000 });
    } finally {
      await world.sim('DELETE', '/__sim/faults');
    }
    await hasCount(row(), 1);
  });

  it('dispatches the file to three DTUs with two options and follows the round to each result', async () => {
    await world.sim('POST', '/__sim/timing', { otaDownloadMs: 600, otaVerifyMs: 600 });
    await row().locator('.cx-ota-issue').click();
    const dialog = page().locator('.cx-ota-dispatch');
    await dialog.waitFor();
    // Nothing chosen yet: the dispatch is refused.
    await recordToasts();
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await sawToast(TXT.atLeastOne);
    // The list is long: each DTU is found by typing its name.
    const search = dialog.locator('.cx-ota-dispatch-dtus input');
    await page().locator('.cx-ota-dispatch-dtus .ant-select-selector').click();
    await openSelect().locator('.ant-select-item-option[title="Packaging Line 1"]').waitFor();
    // An offline DTU cannot be chosen.
    await search.fill('Cooling Tower');
    await openSelect().locator('.ant-select-item-option-disabled[title="Cooling Tower"]').waitFor();
    for (const name of ['Packaging Line 1', 'Palletizer', 'Fırın Kontrol']) {
      await search.fill(name);
      await openSelect().locator(`.ant-select-item-option[title="${name}"]`).click();
    }
    await hasCount(dialog.locator('.cx-ota-dispatch-dtus .ant-select-selection-item'), 3);
    await dialog.locator('.ant-modal-title').click();
    const options = dialog.locator('.cx-ota-dispatch-options');
    await options.waitFor();
    await options.locator('.ant-checkbox-wrapper', { hasText: TXT.opt0 }).click();
    await options.locator('.ant-checkbox-wrapper', { hasText: TXT.opt5 }).click();
    await world.shot('dispatch');
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();

    const confirm = page().locator('.cx-ota-confirm');
    await confirm.waitFor();
    const ok = confirm.locator('.cx-ota-confirm-ok');
    await isDisabled(ok);
    await confirm.locator('.cx-ota-confirm-input').fill(TXT.word.toLowerCase() === TXT.word ? `${TXT.word} ` : TXT.word.toLowerCase());
    await isDisabled(ok);
    await confirm.locator('.cx-ota-confirm-input').fill(TXT.word);
    await world.shot('dispatch-confirm');
    await ok.click();
    await toast(TXT.issueOk).waitFor();
    await dialog.waitFor({ state: 'hidden' });

    // The server keeps the options; wait for the DTUs to report.
    const tok = await token();
    const file = await until(
      async () => {
        const r = await world.sim<Array<{ name: string; ota_option: string; last_stat: { pending?: number } | null }>>(
          'GET',
          `/cxs/ctl/otas?pp=0&ps=10&k=${encodeURIComponent(fileName)}`,
          undefined,
          tok,
        );
        const f = r.body[0];
        return f?.last_stat && f.last_stat.pending === 0 && f;
      },
      30_000,
      'the round to finish',
    );
    expect(file.ota_option).toBe('1000010');

    await page().locator('.cx-ota-refresh').click();
    const last = row().locator('.cx-ota-round');
    await hasText(last.locator('.cx-ota-tag'), TXT.exception);
    await last.click();
    const rounds = page().locator('.cx-ota-rounds');
    await rounds.waitFor();
    const result = (dtu: string) => rounds.locator('tbody tr.ant-table-row', { hasText: dtu });
    await hasCount(rounds.locator('tbody tr.ant-table-row'), 3);
    const cells = async (dtu: string) => {
      const tds = result(dtu).locator('td');
      return Promise.all([2, 3, 4].map(async (i) => ((await tds.nth(i).textContent()) ?? '').trim()));
    };
    expect(await cells('Packaging Line 1')).toEqual([TXT.success, TXT.success, TXT.success]);
    expect(await cells('Palletizer')).toEqual([TXT.timeout, '-', TXT.failure]);
    expect(await cells('Fırın Kontrol')).toEqual([TXT.success, TXT.hash, TXT.failure]);
    await world.shot('round-details');
    await rounds.locator('.cx-ota-rounds-search input').fill('Pallet');
    await rounds.locator('.cx-ota-rounds-search input').press('Enter');
    await hasCount(rounds.locator('tbody tr.ant-table-row'), 1);
    await rounds.locator('.ant-modal-close').click();
    await rounds.waitFor({ state: 'hidden' });
  });

  it('opens the history within a date range', async () => {
    await row().locator('.cx-ota-history-link').click();
    const dialog = page().locator('.cx-ota-history');
    await dialog.waitFor();
    await hasCount(dialog.locator('tbody tr.ant-table-row'), 1);
    await chooseToday('.cx-ota-history-range');
    await hasCount(dialog.locator('tbody tr.ant-table-row'), 1);
    const counts = dialog.locator('tbody tr.ant-table-row .cx-ota-counts');
    await hasText(counts.locator('.ant-tag').first(), new RegExp(`^${TXT.success}：1`));
    await hasText(counts.locator('.ant-tag').last(), new RegExp(`^${TXT.exception}：2`));
    await world.shot('history');
    // Details of the round from here too.
    await dialog.locator('.cx-ota-details').click();
    await page().locator('.cx-ota-rounds tbody tr.ant-table-row').first().waitFor();
    await page().locator('.cx-ota-rounds .ant-modal-close').click();
    await page().locator('.cx-ota-rounds').waitFor({ state: 'hidden' });
  });

  it('edits the remarks of the file; a recipe file keeps its type', async () => {
    const recipe = page().locator('.cx-ota-table tbody tr.ant-table-row', { hasText: '.csv' }).first();
    await recipe.locator('.cx-ota-modify').click();
    const edit = page().locator('.cx-ota-edit');
    await edit.waitFor();
    await isVisible(edit.locator('.ant-select-disabled'));
    await edit.locator('.ant-modal-footer .ant-btn').first().click();
    await edit.waitFor({ state: 'hidden' });

    await row().locator('.cx-ota-modify').click();
    await edit.waitFor();
    expect(await edit.locator('.ant-select-disabled').count()).toBe(0);
    await edit.locator('.cx-ota-edit-remarks').fill('E2E line package');
    await world.shot('edit');
    await edit.locator('.ant-modal-footer .ant-btn-primary').click();
    await toast(TXT.modOk).waitFor();
    await edit.waitFor({ state: 'hidden' });
    await hasText(row().locator('td').nth(6), 'E2E line package');
  });

  it('deletes the file', async () => {
    await row().locator('.cx-ota-delete').click();
    const ask = page().locator('.ant-modal-confirm', { hasText: fileName });
    await ask.waitFor();
    await world.shot('delete');
    await ask.locator('.ant-btn-primary').click();
    await toast(TXT.delOk).waitFor();
    await hasCount(row(), 0);
  });

  it('finds all of it in the operation log, filtered by module, operator and date', async () => {
    await page().locator('.cx-nav-item', { hasText: TXT.navLog }).click();
    await until(async () => (await hash()) === '#/cxs/ops/log', 10_000, 'the log page');
    await page().locator('.cx-log-table tbody tr.ant-table-row').first().waitFor();
    await pick('.cx-log-pkg', TXT.fileMgmt);
    await pick('.cx-log-by', TXT.demoName);
    await chooseToday('.cx-log-range');
    const rows = page().locator('.cx-log-table tbody tr.ant-table-row');
    const mine = (what: string) => rows.filter({ hasText: `${TXT.file}${fileName}:${what}` });
    await hasCount(mine(TXT.add), 1);
    await hasCount(mine(TXT.issue), 1);
    await hasCount(mine(TXT.del), 1);
    // Every row is of the chosen module and operator.
    const n = await rows.count();
    for (let i = 0; i < n; i++) {
      const tds = rows.nth(i).locator('td');
      expect(((await tds.nth(2).textContent()) ?? '').trim()).toBe(TXT.demoName);
      expect(((await tds.nth(3).textContent()) ?? '').trim()).toBe(TXT.fileMgmt);
    }
    await world.shot('operation-log');
  });
});
