// Desktop notices from the real window: when a watched machine drops or
// comes back while the user works in another window, the desktop's
// notification service gets one notice a change, naming the DTU and its
// address; none while the window has the focus; a click on the notice
// brings the window back on the operations page. The service is a stand-in
// on a session bus of this run's own (tests/support/fake_notices.py).
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { REPO, settings, until, waitForLine, World } from './harness';

const S = settings();
const G = S.edition === 'global';
const TXT = G
  ? {
      account: 'demo@corvex.local',
      identPlaceholder: 'Email',
      pwdPlaceholder: 'Password',
      dropped: 'Packaging Line 1 dropped',
      back: 'Packaging Line 1 is back',
    }
  : {
      account: '13800000001',
      identPlaceholder: '手机号或账号',
      pwdPlaceholder: '密码',
      dropped: 'Packaging Line 1 已断开',
      back: 'Packaging Line 1 已恢复',
    };
const PACKAGING = 'CX2401000000';

interface Notice {
  id: number;
  summary: string;
  body: string;
  actions: string[];
}

const procs: ChildProcess[] = [];
let bus = '';
let world: World;
const page = () => world.page;
const hash = () =>
  page()
    .evaluate(() => window.location.hash)
    .catch(() => '');
const card = () => page().locator('.cx-card', { hasText: 'Packaging Line 1' });
const view = async (want: string, ms = 30_000) =>
  until(
    async () =>
      (await card()
        .locator('.cx-net-hmi')
        .getAttribute('data-view')
        .catch(() => null)) === want,
    ms,
    `view "${want}"`,
  );

function notices(file: string): Notice[] {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l) as Notice);
}

describe.runIf(S.shell === 'window')(`${S.edition} edition: desktop notices`, () => {
  let log = '';
  beforeAll(async () => {
    const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'pipe'] });
    procs.push(daemon);
    bus = (await waitForLine(daemon, /^(unix:\S+)/m, 15_000, 'the session bus', []))[1];
    world = new World(S, { env: { DBUS_SESSION_BUS_ADDRESS: bus } });
    log = join(world.work, 'notices.jsonl');
    const service = spawn('/usr/bin/python3', [join(REPO, 'tests', 'support', 'fake_notices.py'), log], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
    });
    procs.push(service);
    await waitForLine(service, /owned/, 15_000, 'the notification service', []);
    await world.start();
    await page().goto(world.url);
    await until(async () => (await hash()) === '#/login', 30_000, 'the login page');
    if (!G) await page().locator('button.cx-way-password').click();
    await page().getByPlaceholder(TXT.identPlaceholder).fill(TXT.account);
    await page().getByPlaceholder(TXT.pwdPlaceholder).fill('Corvex123!');
    await page().locator('.cx-login-submit').click();
    await until(async () => (await hash()) === '#/cxs/ops/dtu', 60_000, 'the DTU operations page');
  }, 240_000);
  afterAll(async () => {
    await world?.sim('POST', '/__sim/net/mute', { dn: PACKAGING, on: false }).catch(() => undefined);
    await world?.stop();
    for (const p of procs.reverse()) p.kill('SIGTERM');
  }, 60_000);
  afterEach(async ({ task }) => {
    if (task.result?.state === 'fail') await world.failed(task.name);
  });

  it('sends none while the window has the focus: the banner is there', async () => {
    await card().locator('.cx-net-hmi .ant-switch').click();
    if (world.simLog.join('').includes('dtu round trip: as loopback answers'))
      throw new Error('the simulator could not delay the DTU addresses\u2019 replies (it needs root and the ip tool); see its log');
    await view('work');
    await card().locator('.cx-rtt-ok').waitFor();
    await world.sim('POST', '/__sim/net/mute', { dn: PACKAGING, on: true });
    await card().locator('.cx-rtt-bad').waitFor({ timeout: 20_000 });
    await world.sim('POST', '/__sim/net/mute', { dn: PACKAGING, on: false });
    await card().locator('.cx-rtt-ok').waitFor({ timeout: 20_000 });
    expect(notices(log)).toEqual([]);
  }, 90_000);

  it('tells a drop and the return once each while the window is minimised, and a click brings it back on the page', async () => {
    // The user minimises the window and works elsewhere; the page watches on.
    await page().locator('.cx-window-buttons button').first().click();
    await world.sim('POST', '/__sim/net/mute', { dn: PACKAGING, on: true });
    const drop = await until(async () => notices(log).find((n) => n.summary === TXT.dropped), 30_000, 'the drop notice');
    expect(drop.body).toMatch(/^127\.0\.10\.\d+ /);
    expect(drop.actions[0]).toBe('default');
    await world.sim('POST', '/__sim/net/mute', { dn: PACKAGING, on: false });
    await until(async () => notices(log).find((n) => n.summary === TXT.back), 30_000, 'the return notice');
    expect(notices(log).map((n) => n.summary)).toEqual([TXT.dropped, TXT.back]);

    execFileSync(
      'gdbus',
      [
        'call',
        '--session',
        '--dest',
        'org.freedesktop.Notifications',
        '--object-path',
        '/org/freedesktop/Notifications',
        '--method',
        'org.corvex.Test.Click',
        String(drop.id),
      ],
      {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
      },
    );
    await until(async () => (await hash()) === '#/cxs/ops/dtu', 15_000, 'the operations page after the click');
    const gui = join(world.appDir, 'logs', 'gui.log');
    await until(async () => readFileSync(gui, 'utf8').includes('window brought to front'), 10_000, 'the window brought back');
    await world.shot('notice-clicked');
  }, 120_000);
});
