// The main paths by keyboard alone, as an engineer with only a keyboard (or
// a screen reader) goes them: sign in, find and page DTUs, add, modify and
// delete one, dispatch a file through the typed confirmation, and on the
// operations page switch an HMI Net, open and close the FTP browser and the
// variable monitor. No click: Tab, Shift+Tab, Enter, Space, Escape and
// typing. Dialogs take the focus when they open, keep it while open, and
// give it back when they close.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { hasCount, hasText } from './expect';
import { settings, until, World } from './harness';

const S = settings();
const G = S.edition === 'global';
const DEMO_PASS = 'Corvex123!';
const TXT = G
  ? {
      account: 'demo@corvex.local',
      dtuNav: 'Device Mgmt',
      otaNav: 'File Mgmt',
      opsNav: 'RTO Mgmt',
      saved: 'Device information updated successfully',
      vpnIncomplete: 'The VPN initialization of the device is incomplete',
      deleted: 'Deletion successful',
      word: 'Confirm',
      issueOk: 'Issuance successful',
    }
  : {
      account: '13800000001',
      dtuNav: '设备管理',
      otaNav: '文件管理',
      opsNav: '远程运维',
      saved: '设备信息更新成功',
      vpnIncomplete: '设备的VPN初始化未完成',
      deleted: '删除成功',
      word: '确认',
      issueOk: '下发成功',
    };
// A serial number the factory registry knows, so the new DTU is accepted.
const FACTORY = 'CX9900000003';

const world = new World(S);
const page = () => world.page;
const press = (key: string) => page().keyboard.press(key);
const toast = (text: string) => page().locator('.ant-message-notice-content', { hasText: text });
const hash = () =>
  page()
    .evaluate(() => window.location.hash)
    .catch(() => '');

const type = (text: string) => page().keyboard.type(text);

// What has the focus: its element and whether it lies inside a selector.
function focusIn(sel: string, text = ''): Promise<boolean> {
  return page().evaluate(
    ({ sel, text }) => {
      const a = document.activeElement as HTMLElement | null;
      const el = a?.closest(sel) as HTMLElement | null;
      return !!el && (!text || (el.textContent ?? '').includes(text) || (a?.getAttribute('aria-label') ?? '').includes(text));
    },
    { sel, text },
  );
}

async function focusedDescription(): Promise<string> {
  return page().evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return a ? `${a.tagName.toLowerCase()}.${a.className} "${(a.textContent ?? '').slice(0, 40)}"` : 'nothing';
  });
}

// Tabs (forward, or back with Shift) until the focus is on what the
// selector finds (holding text, when given); fails when it never comes.
async function tabTo(sel: string, text = '', back = false, max = 80) {
  const trail: string[] = [];
  for (let i = 0; i < max; i++) {
    if (await focusIn(sel, text)) return;
    trail.push(await focusedDescription());
    await press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`Tab never reached ${sel} ${text}; the focus went: ${trail.slice(-30).join(' > ')}`);
}

// A visible focus ring: an outline or a ring drawn as a shadow.
async function focusShows(): Promise<boolean> {
  return page().evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    if (!a || a === document.body) return false;
    const s = getComputedStyle(a);
    return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
  });
}

// The navigation bar is at the top: back from wherever the focus is.
async function navigate(label: string) {
  await tabTo('.cx-nav-item', label, true, 200);
  await press('Enter');
  await page().locator('.cx-nav-selected', { hasText: label }).waitFor();
}

describe(`${S.edition} edition: by keyboard`, () => {
  beforeAll(() => world.start(), 180_000);
  afterAll(() => world.stop(), 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('signs in', async () => {
    await page().goto(world.url);
    await until(async () => (await hash()) === '#/login', 30_000, 'the login page');
    await page().locator('.cx-login-card').waitFor();
    if (!G) {
      await tabTo('button.cx-way-password');
      await press('Enter');
    }
    await tabTo('.cx-login-card input[type="text"], .cx-login-card input:not([type])');
    await type(TXT.account);
    await press('Tab');
    expect(await focusIn('input[type="password"]')).toBe(true);
    await type(DEMO_PASS);
    await press('Enter');
    await page().locator('.cx-nav').waitFor({ timeout: 40_000 });
  }, 120_000);

  it('pages and searches the DTU list', async () => {
    await navigate(TXT.dtuNav);
    await page().locator('.cx-dtu-table tr[data-row-key]').first().waitFor();
    // Read in one step: the table draws its rows anew as it settles.
    const firstRow = () =>
      page().evaluate(() => document.querySelector('.cx-dtu-table tr[data-row-key]')?.getAttribute('data-row-key') ?? '');
    const first = await firstRow();
    await tabTo('.cx-pager button', G ? 'Page Down' : '下一页');
    expect(await focusShows()).toBe(true);
    await world.shot('keyboard-pager-focus');
    await press('Enter');
    await until(async () => (await firstRow()) !== first, 20_000, 'the next page');
    await tabTo('.cx-dtu-search input', '', true);
    await type('CX2401000003');
    await press('Enter');
    await hasCount(page().locator('.cx-dtu-table tr[data-row-key]'), 1);
    await hasCount(page().locator('.cx-dtu-table tr[data-row-key="CX2401000003"]'), 1);
  }, 120_000);

  it('adds a DTU in its dialog, which takes the focus and gives it back', async () => {
    await tabTo('.cx-dtu-add');
    await press('Enter');
    const dialog = page().locator('.cx-dtu-editor');
    await dialog.locator('#name').waitFor();
    await until(() => focusIn('.cx-dtu-editor'), 5_000, 'the focus in the dialog');
    await tabTo('.cx-dtu-editor #name');
    await type('Keyboard Line');
    await tabTo('.cx-dtu-editor #dn');
    await type(FACTORY);
    // Tab stays inside the open dialog: a full round comes back to it.
    for (let i = 0; i < 30; i++) {
      await press('Tab');
      expect(await focusIn('.ant-modal-wrap'), `Tab ${i + 1} left the dialog: ${await focusedDescription()}`).toBe(true);
    }
    await tabTo('.cx-dtu-editor .ant-modal-footer .ant-btn-primary');
    expect(await focusShows()).toBe(true);
    await world.shot('keyboard-dialog-focus');
    await press('Enter');
    await toast(TXT.saved).waitFor();
    await dialog.waitFor({ state: 'hidden' });
    await until(() => focusIn('.cx-dtu-add'), 5_000, 'the focus back on "Add"');
  }, 120_000);

  it('closes the editor with Escape, then modifies and deletes the DTU', async () => {
    await tabTo('.cx-dtu-search input', '', true);
    await press('Control+a');
    await type(FACTORY);
    await press('Enter');
    // The list still shows the last search's one row until the new answer
    // comes: wait for the row searched for, or Tab walks a table that is
    // drawn anew under it.
    await hasCount(page().locator(`.cx-dtu-table tr[data-row-key="${FACTORY}"]`), 1);
    await hasCount(page().locator('.cx-dtu-table tr[data-row-key]'), 1);
    await tabTo(`.cx-dtu-table tr[data-row-key="${FACTORY}"] .cx-op-modify`);
    await press('Enter');
    const dialog = page().locator('.cx-dtu-editor');
    await dialog.locator('#name').waitFor();
    await until(() => focusIn('.cx-dtu-editor'), 5_000, 'the focus in the dialog');
    await press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await until(() => focusIn('.cx-op-modify'), 5_000, 'the focus back on "Modify"');

    await press('Enter');
    await dialog.locator('#name').waitFor();
    await tabTo('.cx-dtu-editor #name');
    await press('Control+a');
    await type('Keyboard Line 2');
    await tabTo('.cx-dtu-editor .ant-modal-footer .ant-btn-primary');
    await press('Enter');
    await page()
      .locator('.ant-message-notice-content')
      .filter({ hasText: new RegExp(`${TXT.saved}|${TXT.vpnIncomplete}`) })
      .first()
      .waitFor();
    await hasText(page().locator(`.cx-dtu-table tr[data-row-key="${FACTORY}"]`), /Keyboard Line 2/);

    await tabTo(`.cx-dtu-table tr[data-row-key="${FACTORY}"] .cx-op-delete`);
    await press('Enter');
    const prompt = page().locator('.ant-modal-confirm');
    await prompt.waitFor();
    await tabTo('.ant-modal-confirm .ant-btn-primary');
    await world.shot('keyboard-delete-prompt');
    await press('Enter');
    await toast(TXT.deleted).waitFor();
    await hasCount(page().locator(`.cx-dtu-table tr[data-row-key="${FACTORY}"]`), 0);
  }, 120_000);

  it('dispatches a file through the typed confirmation', async () => {
    await navigate(TXT.otaNav);
    const row = page().locator('.cx-ota-table tr[data-row-key]').first();
    await row.waitFor();
    await tabTo('.cx-ota-table tr[data-row-key] .cx-ota-issue');
    await press('Enter');
    const dialog = page().locator('.cx-ota-dispatch');
    await dialog.waitFor();
    await tabTo('.cx-ota-dispatch-dtus input');
    await type('Packaging Line 1');
    await page().locator('.ant-select-item-option-active[title="Packaging Line 1"]').waitFor();
    await press('Enter');
    await hasCount(dialog.locator('.cx-ota-dispatch-dtus .ant-select-selection-item'), 1);
    // Escape closes the open list only (Tab there would choose again).
    await press('Escape');
    await page().locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)').waitFor({ state: 'hidden' });
    await dialog.waitFor();
    await tabTo('.cx-ota-dispatch .ant-modal-footer .ant-btn-primary');
    await press('Enter');
    const confirm = page().locator('.cx-ota-confirm');
    await confirm.waitFor();
    await tabTo('.cx-ota-confirm-input');
    await type(TXT.word);
    await world.shot('keyboard-typed-confirmation');
    await press('Enter');
    await toast(TXT.issueOk).waitFor();
    await dialog.waitFor({ state: 'hidden' });
  }, 120_000);

  it('switches an HMI Net on, opens and closes the FTP browser and the variable monitor, and switches it off', async () => {
    await navigate(TXT.opsNav);
    const card = page().locator('.cx-card', { hasText: 'Packaging Line 1' });
    await card.waitFor();
    const row = card.locator('.cx-net-hmi');
    const view = (want: string, ms = 30_000) =>
      until(async () => (await row.getAttribute('data-view').catch(() => null)) === want, ms, `view "${want}"`);
    await tabTo('.cx-card .cx-net-hmi .ant-switch', '', false, 120);
    // The first card's switch: this is the one on "Packaging Line 1".
    expect(await focusIn('.cx-card', 'Packaging Line 1')).toBe(true);
    expect(await focusShows()).toBe(true);
    await world.shot('keyboard-card-switch-focus');
    await press('Space');
    await view('work');

    // Each dialog takes the focus, closes on Escape and gives the focus back.
    for (const [button, dialog, what] of [
      ['.cx-btn-ftp', '.cx-ftp-dialog', 'the FTP browser'],
      ['.cx-btn-watch', '.cx-var-dialog', 'the variable monitor'],
    ]) {
      await tabTo(`.cx-card ${button}`);
      await press('Enter');
      await page().locator(dialog).waitFor();
      await until(() => focusIn('.ant-modal-wrap'), 5_000, `the focus in ${what}`);
      if (button === '.cx-btn-ftp') await world.shot('keyboard-ftp-open');
      await press('Escape');
      await page().locator(dialog).waitFor({ state: 'hidden' });
      await until(() => focusIn(button), 5_000, `the focus back on the button of ${what}`);
    }

    await tabTo('.cx-card .cx-net-hmi .ant-switch', '', true);
    await press('Space');
    await view('idle');
  }, 180_000);
});
