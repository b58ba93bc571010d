// The management pages (DTUs, groups, users) against the real back end and
// the simulated cloud, in the edition named by E2E_EDITION.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { REPO, settings, until, World } from './harness';
import { hasCount, hasText, isDisabled } from './expect';

// The workbook library of the simulated cloud fills the downloaded template.
type Workbook = {
  xlsx: { readFile(p: string): Promise<unknown>; writeFile(p: string): Promise<void> };
  getWorksheet(n: number | string): { addRow(v: unknown[]): void } | undefined;
  worksheets: Array<{ addRow(v: unknown[]): void; getRow(n: number): { values: unknown } }>;
};
const ExcelJS = createRequire(join(REPO, 'sim', 'package.json'))('exceljs') as { Workbook: new () => Workbook };

const S = settings();
const G = S.edition === 'global';
const DEMO_PASS = 'Corvex123!';

const TXT = G
  ? {
      account: 'demo@corvex.local',
      identPlaceholder: 'Email',
      pwdPlaceholder: 'Password',
      dtuNav: 'Device Mgmt',
      grpNav: 'Group Mgmt',
      usrNav: 'User Mgmt',
      saved: 'Device information updated successfully',
      vpnIncomplete: 'The VPN initialization of the device is incomplete',
      online: 'Online',
      notActivated: 'Not Activated',
      deleted: 'Deletion successful',
      downloaded: 'Download successful',
      template: 'Device import template.xlsx',
      header: 'NickName',
      all: 'All:3',
      ok: 'Success:2',
      ng: 'Failure:1',
      missing: 'Missing model or name',
      vpnWarn: 'VPN not initialized',
      typeError: 'Type error',
      grpAdded: 'Added successfully',
      dtuAdded: 'Device added successfully',
      usrAdded: 'User added successfully',
      permOk: 'User permission settings successful',
      hmiNet: 'Hmi Net',
      member: 'Emre Kaya',
      memberIdent: 'emre.kaya@corvex.local',
      userAdded: 'User information Add Success',
      userModified: 'User information Modify Success',
      sharedGroup: 'Paylaşım',
    }
  : {
      account: '13800000001',
      identPlaceholder: '手机号或账号',
      pwdPlaceholder: '密码',
      dtuNav: '设备管理',
      grpNav: '分组管理',
      usrNav: '用户管理',
      saved: '设备信息更新成功',
      vpnIncomplete: '设备的VPN初始化未完成',
      online: '在线',
      notActivated: '未激活',
      deleted: '删除成功',
      downloaded: '下载成功',
      template: '设备导入模板.xlsx',
      header: '设备名',
      all: '全部:3',
      ok: '成功:2',
      ng: '失败:1',
      missing: '缺少型号或名称',
      vpnWarn: 'VPN未初始化',
      typeError: '类型错误',
      grpAdded: '添加成功',
      dtuAdded: '设备添加成功',
      usrAdded: '用户添加成功',
      permOk: '用户权限设置成功',
      hmiNet: 'HMI网络',
      member: 'Emre Kaya',
      memberIdent: '13910079190',
      userAdded: '用户信息添加成功',
      userModified: '用户信息修改成功',
      sharedGroup: 'Paylaşım',
    };

// Serial numbers: the factory registry knows CX99..., the rest are new.
const FACTORY = 'CX9900000001';
const FACTORY_IMPORT = 'CX9900000002';
const UNKNOWN = 'CX77E2E00001';
const UNKNOWN_IMPORT = 'CX77E2E00002';
const SHARED = 'CX2401000900';

const world = new World(S);
const page = () => world.page;
const toast = (text: string) => page().locator('.ant-message-notice-content', { hasText: text });
const hash = () =>
  page()
    .evaluate(() => window.location.hash)
    .catch(() => '');
const token = () => page().evaluate(() => localStorage.getItem('k-token') ?? '');

async function signIn(ident: string, pass: string) {
  await page().goto(world.url);
  await until(async () => (await hash()) === '#/login', 30_000, 'the login page');
  await page().locator('.cx-login-card').waitFor();
  if (!G) await page().locator('button.cx-way-password').click();
  await page().getByPlaceholder(TXT.identPlaceholder).fill(ident);
  await page().getByPlaceholder(TXT.pwdPlaceholder).fill(pass);
  await page().locator('.cx-login-submit').click();
  await page().locator('.cx-nav').waitFor({ timeout: 40_000 });
}

async function openPage(label: string) {
  await page().locator('.cx-nav-item', { hasText: label }).click();
  await page().locator('.cx-nav-selected', { hasText: label }).waitFor();
}

const dtuRow = (dn: string) => page().locator(`.cx-dtu-table tr[data-row-key="${dn}"]`);

async function searchDtu(text: string) {
  const box = page().locator('.cx-dtu-search input');
  await box.fill(text);
  await box.press('Enter');
}

async function addDtu(name: string, dn: string) {
  await page().locator('.cx-dtu-add').click();
  const dialog = page().locator('.cx-dtu-editor');
  await dialog.locator('#name').waitFor();
  await dialog.locator('#name').fill(name);
  await dialog.locator('#dn').fill(dn);
  await dialog.locator('#model').fill('E2E-M1');
  return dialog;
}

// Another user's view of the server, signed in through the API.
async function signInAs(ident: string, pass: string): Promise<string> {
  const r = await world.sim('POST', '/cxs/sign-in', { ida: 'dwa', idp: 'phone', vid: '', ident, token: pass });
  const tok = r.headers.get('k-token') ?? '';
  expect(tok).not.toBe('');
  return tok;
}

describe(`${S.edition} edition: management pages`, () => {
  beforeAll(() => world.start(), 180_000);
  afterAll(() => world.stop(), 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('lists own and shared DTUs with their state and group', async () => {
    await signIn(TXT.account, DEMO_PASS);
    await openPage(TXT.dtuNav);
    await dtuRow('CX2401000000').waitFor();
    await hasText(dtuRow('CX2401000000').locator('.cx-dtu-state'), TXT.online);
    await world.shot('dtu-list');
    // The shared ones alone: their owner instead of "Owner Device", no deletion.
    await page().locator('.cx-dtu-owner label').nth(2).click();
    await dtuRow(SHARED).waitFor();
    await hasCount(dtuRow('CX2401000000'), 0);
    await hasCount(dtuRow(SHARED).locator('.cx-op-delete'), 0);
    await hasText(dtuRow(SHARED).locator('td').nth(5), TXT.sharedGroup);
    await world.shot('dtu-shared');
    await page().locator('.cx-dtu-owner label').nth(0).click();
  });

  it('adds a DTU from the factory registry and sees it online', async () => {
    const dialog = await addDtu('E2E Press', FACTORY);
    await world.shot('dtu-add');
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await toast(TXT.saved).waitFor();
    await dialog.waitFor({ state: 'hidden' });
    await searchDtu(FACTORY);
    await hasText(dtuRow(FACTORY).locator('.cx-dtu-state'), TXT.online);
    await world.shot('dtu-added-online');
  });

  it('adds an unknown serial number: stored, with the VPN notice, not activated', async () => {
    const dialog = await addDtu('E2E Unknown', UNKNOWN);
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await toast(TXT.vpnIncomplete).waitFor();
    await world.shot('dtu-vpn-notice');
    await dialog.waitFor({ state: 'hidden' });
    await searchDtu(UNKNOWN);
    await hasText(dtuRow(UNKNOWN).locator('.cx-dtu-state'), TXT.notActivated);
  });

  it('edits a shared DTU: only its remarks and tags change', async () => {
    const tok = await token();
    const before = (
      await world.sim<Array<{ name: string; model: string; gid: number; xid: string }>>('GET', `/cxs/ctl/dtus?k=${SHARED}`, undefined, tok)
    ).body[0];
    await searchDtu(SHARED);
    await dtuRow(SHARED).locator('.cx-op-modify').click();
    const dialog = page().locator('.cx-dtu-editor');
    await dialog.locator('#remarks').waitFor();
    await isDisabled(dialog.locator('#name'));
    await isDisabled(dialog.locator('#dn'));
    await isDisabled(dialog.locator('#model'));
    await hasText(dialog.locator('.ant-select-selection-item'), TXT.sharedGroup);
    await dialog.locator('#remarks').fill('E2E note');
    await dialog.locator('#label').fill('e2e');
    await dialog.locator('#value').fill('yes');
    await dialog.locator('.cx-tag-add').click();
    await dialog.locator('.cx-tag-chip', { hasText: 'e2e:yes' }).waitFor();
    // The same pair again is refused.
    await dialog.locator('.cx-tag-add').click();
    await hasCount(dialog.locator('.cx-tag-chip', { hasText: 'e2e:yes' }), 1);
    await world.shot('dtu-edit-shared');
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await dialog.waitFor({ state: 'hidden' });
    const after = (
      await world.sim<Array<{ name: string; model: string; gid: number; remarks: string }>>(
        'GET',
        `/cxs/ctl/dtus?k=${SHARED}`,
        undefined,
        tok,
      )
    ).body[0];
    expect(after).toMatchObject({ name: before.name, model: before.model, gid: before.gid, remarks: 'E2E note' });
    const labels = (await world.sim<Record<string, string[]>>('GET', '/cxs/ctl/filter/lbls', undefined, tok)).body;
    expect(labels[String(before.xid)]).toContain('e2e:yes');
  });

  it('deletes an own DTU after the confirmation', async () => {
    await searchDtu(UNKNOWN);
    await dtuRow(UNKNOWN).locator('.cx-op-delete').click();
    const ask = page().locator('.cx-delete-prompt');
    await ask.waitFor();
    await world.shot('dtu-delete-prompt');
    await ask.locator('.ant-btn-primary').click();
    await toast(TXT.deleted).waitFor();
    await hasCount(dtuRow(UNKNOWN), 0);
  });

  it('imports a filled template: mixed per-row results, and the stored rows in the list', async () => {
    const folder = join(world.work, 'downloads');
    mkdirSync(folder, { recursive: true });
    await searchDtu('');
    await page().locator('.cx-dtu-import').click();
    const dialog = page().locator('.cx-dtu-import-dialog');
    await dialog.locator('.cx-dropzone').waitFor();
    world.answer(folder);
    await dialog.locator('.cx-template-download').click();
    await toast(TXT.downloaded).waitFor();
    const template = join(folder, TXT.template);
    await until(async () => existsSync(template), 10_000, 'the template');

    const book = new ExcelJS.Workbook();
    await book.xlsx.readFile(template);
    const sheet = book.worksheets[0];
    expect(JSON.stringify(sheet.getRow(1).values)).toContain(TXT.header);
    sheet.addRow(['E2E Import A', FACTORY_IMPORT, 'M-2', 'E2E Imp', 'good row']);
    sheet.addRow(['E2E Import B', UNKNOWN_IMPORT, 'M-3', '', 'stored, not activated']);
    sheet.addRow(['', 'CX77E2E00003', 'M-4', '', 'no name']);
    const filled = join(folder, 'filled.xlsx');
    await book.xlsx.writeFile(filled);

    world.answer(filled);
    await dialog.locator('.cx-dropzone').click();
    const filter = dialog.locator('.cx-import-filter label');
    await hasText(filter.nth(0), TXT.all);
    await hasText(filter.nth(1), TXT.ok);
    await hasText(filter.nth(2), TXT.ng);
    await dialog.locator('.cx-result-warn', { hasText: TXT.vpnWarn }).waitFor();
    await world.shot('import-results');
    await filter.nth(2).click();
    await hasCount(dialog.locator('.cx-import-table tr.ant-table-row'), 1);
    await hasText(dialog.locator('.cx-result-fail'), TXT.missing);
    await world.shot('import-failures');

    // A drop of two files, or beside the zone, is ignored; one file on the
    // zone is uploaded (a text file: refused before reaching the server).
    const csv = join(folder, 'devices.csv');
    writeFileSync(csv, 'name,dn\n');
    const drop = (paths: string[], onZone: boolean) =>
      page().evaluate(
        ([p, zone]) => {
          const r = document.querySelector('.cx-dropzone')!.getBoundingClientRect();
          const x = zone ? r.left + r.width / 2 : r.left + r.width / 2;
          const y = zone ? r.top + r.height / 2 : r.bottom + 200;
          (window as unknown as { __corvexEvent: (m: unknown) => void }).__corvexEvent({ name: 'window:file:drop', data: [x, y, p] });
        },
        [paths, onZone] as const,
      );
    await drop([csv, csv], true);
    await drop([csv], false);
    await page().waitForTimeout(800);
    await hasCount(toast(TXT.typeError), 0);
    await hasText(filter.nth(0), TXT.all);
    await drop([csv], true);
    await toast(TXT.typeError).waitFor();

    await dialog.locator('.ant-modal-close').click();
    await dialog.waitFor({ state: 'hidden' });
    await searchDtu('E2E Import');
    await dtuRow(FACTORY_IMPORT).waitFor();
    await hasText(dtuRow(UNKNOWN_IMPORT).locator('.cx-dtu-state'), TXT.notActivated);
    await world.shot('import-listed');
    // The row without a name was not stored: the serials it shares its
    // start with list the stored one alone, once the list is this search's
    // (the last one's held a factory serial).
    const listed = () =>
      page().evaluate(() => [...document.querySelectorAll('.cx-dtu-table tr.ant-table-row')].map((r) => r.getAttribute('data-row-key')));
    await searchDtu('CX77E2E0000');
    await until(
      async () => {
        const keys = await listed();
        return !keys.includes(FACTORY_IMPORT) && keys.includes(UNKNOWN_IMPORT);
      },
      15_000,
      'the list of the serials CX77E2E0000*',
    );
    expect(await listed()).toEqual([UNKNOWN_IMPORT]);
  });

  it('creates a group, moves a DTU and a user into it, and grants a permission the user then holds', async () => {
    await openPage(TXT.grpNav);
    await page().locator('.cx-grp-row').first().waitFor();
    await page().locator('.cx-grp-add').click();
    const dialog = page().locator('.cx-group-dialog');
    await dialog.locator('#name').fill('E2E Team and more');
    // At most 10 characters can be typed.
    expect(await dialog.locator('#name').inputValue()).toBe('E2E Team a');
    await dialog.locator('#name').fill('E2E Team');
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await toast(TXT.grpAdded).waitFor();
    const row = page().locator('.cx-grp-row', { hasText: 'E2E Team' });
    await row.click();
    await page().locator('.cx-grp-card-title', { hasText: 'E2E Team' }).waitFor();

    const left = page().locator('.cx-lbox-left');
    await left.locator('.cx-lbox-search input').fill(FACTORY);
    await left.locator('.cx-lbox-row', { hasText: FACTORY }).locator('.ant-checkbox-wrapper').click();
    await page().locator('.cx-move-in').click();
    await toast(TXT.dtuAdded).waitFor();
    await page().locator('.cx-lbox-right .cx-lbox-row', { hasText: FACTORY }).waitFor();
    await hasText(page().locator('.cx-grp-dtu-cnt'), '1');
    await world.shot('group-device');

    await page().locator('.cx-grp-tab-user').click();
    await left.locator('.cx-lbox-search input').fill(TXT.member);
    await left.locator('.cx-lbox-row', { hasText: TXT.member }).locator('.ant-checkbox-wrapper').click();
    await page().locator('.cx-move-in').click();
    await toast(TXT.usrAdded).waitFor();
    const member = page().locator('.cx-lbox-right .cx-lbox-row', { hasText: TXT.member });
    await member.locator('.cx-perm-link').click();
    const panel = page().locator('.cx-perm-panel');
    await panel.waitFor();
    await panel.locator('.ant-checkbox-wrapper', { hasText: TXT.hmiNet }).click();
    await toast(TXT.permOk).waitFor();
    await until(
      async () => (await panel.locator('.ant-checkbox-wrapper-checked', { hasText: TXT.hmiNet }).count()) === 1,
      10_000,
      'the stored permission',
    );
    await world.shot('group-permission');

    const gid = Number(await row.getAttribute('data-gid'));
    const tok = await signInAs(TXT.memberIdent, DEMO_PASS);
    const grps = (await world.sim<Array<{ gid: number; app_fids: string[] }>>('GET', '/cxs/ops/user/grps', undefined, tok)).body;
    expect(grps.find((g) => g.gid === gid)?.app_fids).toEqual(['cxs:ops:vpn']);
    const seen = (await world.sim<Array<{ dn: string }>>('GET', `/cxs/ops/dtus?k=${FACTORY}&pp=0`, undefined, tok)).body;
    expect(seen.map((d) => d.dn)).toContain(FACTORY);
  });

  it(`adds, edits and deletes a user${G ? '' : ' with the phone rule'}`, async () => {
    await openPage(TXT.usrNav);
    await page().locator('.cx-usr-table tr.ant-table-row').first().waitFor();
    await world.shot('users');
    await page().locator('.cx-usr-add').click();
    const dialog = page().locator('.cx-user-dialog');
    await dialog.locator('#name').fill('E2E User');
    const ident = G ? 'e2e.user@corvex.local' : '13900007777';
    if (!G) {
      for (const bad of ['1390000777', '139000077778', '1390000 777']) {
        await dialog.locator('#phone').fill(bad);
        await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
        await dialog.locator('.ant-form-item-explain-error', { hasText: '请输入有效的手机号' }).waitFor();
      }
      await world.shot('user-phone-rule');
      await dialog.locator('#phone').fill(ident);
    } else await dialog.locator('#email').fill(ident);
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await toast(TXT.userAdded).waitFor();
    await dialog.waitFor({ state: 'hidden' });

    const box = page().locator('.cx-usr-search input');
    await box.fill(ident);
    await box.press('Enter');
    const row = page().locator('.cx-usr-table tr.ant-table-row', { hasText: ident });
    await row.waitFor();
    await row.locator('.cx-op-modify').click();
    await isDisabled(dialog.locator(G ? '#email' : '#phone'));
    await dialog.locator('#name').fill('E2E User 2');
    await world.shot('user-edit');
    await dialog.locator('.ant-modal-footer .ant-btn-primary').click();
    await toast(TXT.userModified).waitFor();
    await hasText(row.locator('td').first(), 'E2E User 2');

    await row.locator('.cx-op-delete').click();
    await page().locator('.cx-delete-prompt .ant-btn-primary').click();
    await toast(TXT.deleted).waitFor();
    await hasCount(row, 0);
  });
});
