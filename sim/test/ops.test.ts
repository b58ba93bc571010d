import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { listen, startSim, waitFor, type TestSim, type Json } from './helpers.ts';

const run = promisify(execFile);
let t: TestSim;
let tok: string;
const DN = 'CX2401000000'; // "Packaging Line 1": online, every service on

before(async () => {
  t = await startSim(12000);
  await t.call('POST', '/__sim/timing', { unetJoinMs: 300, unetExitMs: 200, routeJoinMs: 200, routeExitMs: 150 });
  tok = await t.signIn('demo@corvex.local', 'Corvex123!');
});
after(async () => {
  await t?.stop();
});

async function installRoot() {
  const root = (await t.call('GET', '/cxs/ctl/root', undefined, tok)).json;
  const dir = path.join(t.sim.zt.home, 'moons.d');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${root.world}.moon`), Buffer.from(root.conf, 'base64'));
  await t.call('POST', '/__sim/zt/stop');
  await t.call('POST', '/__sim/zt/start');
}

const card = async (dn: string) => (await t.call('GET', `/cxs/ops/dtus?k=${dn}&pp=0&ps=9&pk=x`, undefined, tok)).json[0];

describe('virtual network service API', () => {
  test('every request needs the service token', async () => {
    for (const auth of [undefined, 'wrong', t.ztToken.slice(1)]) {
      const r = await t.call('GET', `${t.zt}/status`, undefined, undefined, auth === undefined ? {} : { 'X-ZT1-Auth': auth });
      assert.equal(r.status, 401);
    }
    const ok = await t.ztCall('GET', '/status');
    assert.equal(ok.status, 200);
    assert.equal(ok.json.address, t.sim.zt.address);
    assert.equal(typeof ok.json.clock, 'number');
    assert.equal(ok.json.online, true);
    assert.equal(fs.readFileSync(path.join(t.sim.zt.home, 'authtoken.secret'), 'utf8'), t.ztToken);
  });

  test('leaving an unknown network is 404; a foreign network never configures', async () => {
    assert.equal((await t.ztCall('DELETE', '/network/0123456789abcdef')).status, 404);
    const j = await t.ztCall('POST', '/network/0123456789abcdef');
    assert.equal(j.json.status, 'REQUESTING_CONFIGURATION');
    assert.equal(j.json.name, '');
    assert.equal((await t.ztCall('DELETE', '/network/0123456789abcdef')).json.result, true);
  });
});

describe('HMI Net', () => {
  test("allocation moves join -> work -> exit -> idle with status messages; joining makes the DTU's FTP reachable", async () => {
    const ch = await listen(t, tok);
    const on = await t.call('PUT', `/cxs/ops/dtus/${DN}/unet`, { dn: DN }, tok);
    assert.equal(on.json.ok, true);
    const nwid = on.json.result.nwid;
    assert.match(nwid, /^[0-9a-f]{16}$/);
    assert.equal((await ch.next((m) => m.msg.dn === DN)).msg.unet_sts, 'join');
    assert.equal((await card(DN)).unet_sts, 'join');
    assert.equal((await ch.next((m) => m.msg.dn === DN)).msg.unet_sts, 'work');
    const c = await card(DN);
    assert.equal(c.unet_sts, 'work');
    assert.equal(c.unet_by, 2);
    assert.equal(c.unet_ip, `127.0.10.${t.sim.regions[0].store.dtus.get(DN)!.addr}`);

    // Without the server's root file the network's configuration never arrives.
    await t.ztCall('POST', `/network/${nwid}`);
    await new Promise((r) => setTimeout(r, 250));
    assert.equal((await t.ztCall('GET', `/network/${nwid}`)).json.status, 'REQUESTING_CONFIGURATION');
    await installRoot();
    const net = await waitFor(async () => {
      const n = (await t.ztCall('GET', `/network/${nwid}`)).json;
      return n?.status === 'OK' && n;
    });
    assert.equal(net.name, `cx-unet-${DN.toLowerCase()}`);
    assert.deepEqual(net.assignedAddresses.length, 1);

    // Its node is now a peer of the service, in the service's record shape:
    // reached directly by default (the serial number ends in an even digit),
    // through a root or not at all as the control API says.
    const node = t.sim.regions[0].store.dtus.get(DN)!.nodeId;
    const direct = (await t.ztCall('GET', `/peer/${node}`)).json;
    assert.equal(direct.address, node);
    assert.equal(direct.role, 'LEAF');
    assert.equal(typeof direct.latency, 'number');
    assert.equal(direct.version, '1.14.2');
    assert.deepEqual(
      Object.keys(direct.paths[0]).filter((k) => ['address', 'active', 'expired', 'preferred', 'lastSend', 'lastReceive'].includes(k))
        .length,
      6,
    );
    assert.equal(
      direct.paths.some((p: Json) => p.active && !p.expired),
      true,
    );
    assert.equal((await t.call('POST', '/__sim/zt/peer', { dn: DN, path: 'relayed' })).json.path, 'relayed');
    const relayed = (await t.ztCall('GET', `/peer/${node}`)).json;
    assert.equal(
      relayed.paths.some((p: Json) => p.active && !p.expired),
      false,
    );
    assert.deepEqual(
      (await t.ztCall('GET', '/peer')).json.map((p: Json) => p.address),
      [node],
    );
    await t.call('POST', '/__sim/zt/peer', { dn: DN, path: 'none' });
    assert.equal((await t.ztCall('GET', `/peer/${node}`)).status, 404);
    assert.equal((await t.call('POST', '/__sim/zt/peer', { dn: DN, path: 'sideways' })).status, 400);
    await t.call('POST', '/__sim/zt/peer', { dn: DN, path: 'auto' });
    // A node nobody knows is no peer.
    assert.equal((await t.ztCall('GET', '/peer/0000000000')).status, 404);

    // The DTU's FTP service answers on its HMI address with the UI's account.
    await t.sim.hosts.settled();
    const url = `ftp://${c.unet_ip}:${t.sim.world.dtuFtpPort}/`;
    const list = await run('curl', ['-s', '--max-time', '5', '--user', `root:${t.sim.world.dtuFtpPass}`, url]);
    assert.match(list.stdout, /data_10000\.bin/);
    await assert.rejects(run('curl', ['-s', '--fail', '--max-time', '5', '--user', 'root:wrong', url]));

    // Switching off: exit, then idle; the FTP service goes away with the network.
    assert.equal((await t.call('DELETE', `/cxs/ops/dtus/${DN}/unet`, undefined, tok)).json.ok, true);
    assert.equal((await ch.next((m) => m.msg.dn === DN)).msg.unet_sts, 'exit');
    assert.equal((await ch.next((m) => m.msg.dn === DN)).msg.unet_sts, 'idle');
    const idle = await card(DN);
    assert.equal(idle.unet_by, 0);
    assert.equal(idle.unet_ip, '');
    await waitFor(async () => (await t.ztCall('GET', `/network/${nwid}`)).json.status === 'ACCESS_DENIED');
    await t.sim.hosts.settled();
    assert.deepEqual(t.sim.hosts.list(), []);
    // The network keeps its "cx-unet-" name, so that the client can leave it.
    assert.equal((await t.ztCall('GET', '/network')).json[0].name, `cx-unet-${DN.toLowerCase()}`);
    await t.ztCall('DELETE', `/network/${nwid}`);
    ch.ws.close();
  });

  test("refusals: no bound node, another user's network, shared DTU without permission, device not ready", async () => {
    const noVid = await t.signIn('demo@corvex.local', 'Corvex123!', '');
    assert.deepEqual((await t.call('PUT', `/cxs/ops/dtus/${DN}/unet`, { dn: DN }, noVid)).json, { ok: false, result: 'NG_USR_NDDEID' });
    assert.equal((await t.call('POST', `/cxs/unet/${t.sim.zt.address}`, undefined, noVid)).json.ok, true);
    const cases: [string, number, unknown][] = [
      ['CX2401000006', 200, { ok: false, result: 'NG_DTU_LINKED' }], // held by another user
      ['CX2401000002', 200, { ok: false, result: 'NG_DNET_NOT_READY' }],
      ['CX2401000003', 200, { ok: false, result: 'NG_DTU_OFFLINE' }],
      ['CX2401000005', 200, { ok: false, result: 'NG_ZT_OFFLINE' }],
      ['CX2401000902', 403, { ok: false, result: '403' }], // shared for VNC viewing only
      ['CX2401000905', 404, { ok: false, result: '404' }], // not shared at all
    ];
    for (const [dn, status, body] of cases) {
      const r = await t.call('PUT', `/cxs/ops/dtus/${dn}/unet`, { dn }, noVid);
      assert.equal(r.status, status, dn);
      assert.deepEqual(r.json, body, dn);
    }
  });

  test('a failure code on demand ends the allocation with a failed status message', async () => {
    const ch = await listen(t, tok);
    await t.call('POST', '/__sim/unet-fail', { dn: DN, code: 'NG_TIME_OUT' });
    await t.call('PUT', `/cxs/ops/dtus/${DN}/unet`, { dn: DN }, tok);
    const failed = await ch.next((m) => m.msg.dn === DN && m.msg.ok === false);
    assert.equal(failed.msg.code, 'NG_TIME_OUT');
    assert.equal((await card(DN)).unet_sts, 'idle');
    ch.ws.close();
  });

  test('PLC Net: only over a working HMI Net, one per user, released with the HMI Net', async () => {
    const other = 'CX2401000008';
    assert.deepEqual((await t.call('PUT', `/cxs/ops/dtus/${DN}/unetr`, { plc_ip: '192.168.1.10' }, tok)).json, {
      ok: false,
      result: 'NG_UNET_NOT_WORK',
    });
    const ch = await listen(t, tok);
    for (const dn of [DN, other]) {
      await t.call('PUT', `/cxs/ops/dtus/${dn}/unet`, { dn }, tok);
      await ch.next((m) => m.msg.dn === dn && m.msg.unet_sts === 'work');
    }
    assert.deepEqual((await t.call('PUT', `/cxs/ops/dtus/${DN}/unetr`, { plc_ip: '192.168.1.300' }, tok)).json, {
      ok: false,
      result: 'NG_PARAM',
    });
    assert.equal((await t.call('PUT', `/cxs/ops/dtus/${DN}/unetr`, { plc_ip: '192.168.1.10' }, tok)).json.ok, true);
    await ch.next((m) => m.msg.dn === DN && m.msg.unet_route_sts === 'work');
    const holder = (await t.call('GET', '/cxs/ops/dtus/unetr/dtu', undefined, tok)).json;
    assert.equal(holder.dn, DN);
    assert.equal(holder.unet_route_ip, `127.0.20.${t.sim.regions[0].store.dtus.get(DN)!.addr}`);
    assert.equal(holder.plc_ip, '192.168.1.10');
    assert.deepEqual((await t.call('PUT', `/cxs/ops/dtus/${other}/unetr`, { plc_ip: '10.0.0.5' }, tok)).json, {
      ok: false,
      result: 'NG_PLC_OCCUPIED',
    });

    await t.call('DELETE', `/cxs/ops/dtus/${DN}/unet`, undefined, tok);
    await ch.next((m) => m.msg.dn === DN && m.msg.unet_sts === 'idle');
    assert.equal((await card(DN)).unet_route_sts, 'idle');
    const none = await t.call('GET', '/cxs/ops/dtus/unetr/dtu', undefined, tok);
    assert.equal(none.text, '');
    await t.call('DELETE', `/cxs/ops/dtus/${other}/unet`, undefined, tok);
    ch.ws.close();
  });

  test("release-vpn ends every network of the user; the owner may force another user's network off", async () => {
    const ch = await listen(t, tok);
    await t.call('PUT', `/cxs/ops/dtus/${DN}/unet`, { dn: DN }, tok);
    await ch.next((m) => m.msg.dn === DN && m.msg.unet_sts === 'work');
    assert.equal((await t.call('POST', '/cxs/release-vpn', undefined, tok)).status, 200);
    await ch.next((m) => m.msg.dn === DN && m.msg.unet_sts === 'idle');

    const weld = 'CX2401000006';
    assert.equal((await card(weld)).unet_user.name, 'Emre Kaya');
    assert.equal((await t.call('DELETE', `/cxs/ops/dtus/${weld}/unet`, undefined, tok)).json.ok, true);
    await ch.next((m) => m.msg.dn === weld && m.msg.unet_sts === 'idle');
    const log = (await t.call('GET', '/cxs/ops/logs?pp=0&ps=5&pkg=ops_dtu', undefined, tok)).json;
    assert.equal(log[0].event, 'vpn_leave');
    assert.equal(log[0].act, `Kaynak Robotu 2:${weld}`);
    ch.ws.close();
  });
});

describe('status channel', () => {
  test('refuses a socket without a valid token; the 1006 switch drops sockets without a close frame', async () => {
    await assert.rejects(listen(t, 'bad'));
    const ch = await listen(t, tok);
    const closed = await t.call('POST', '/__sim/ws/close', { code: 1006 });
    assert.equal(closed.json.closed >= 1, true);
    assert.equal(await ch.closed, 1006);
    const ch2 = await listen(t, tok);
    await t.call('POST', '/__sim/ws/close', { code: 1000 });
    assert.equal(await ch2.closed, 1000);
  });
});

describe('VNC page', () => {
  test('shows what it was asked for, or why not', async () => {
    const base = `/cxs/ops/vnc/?dn=${DN}&k=${tok}&locale=tr-TR&t=1700000000123`;
    const page = await t.call('GET', base);
    assert.equal(page.status, 200);
    assert.match(page.text, /<dd id="dn">CX2401000000<\/dd>/);
    assert.match(page.text, /data-mode="control"/);
    assert.match(page.text, /<dd id="locale">tr-TR<\/dd>/);
    assert.match(page.text, /<dd id="t">1700000000123<\/dd>/);
    const viewOnly = await t.call('GET', `/cxs/ops/vnc/?dn=CX2401000902&k=${tok}&locale=en-US&t=1`);
    assert.match(viewOnly.text, /data-mode="view"/);
    assert.equal((await t.call('GET', `/cxs/ops/vnc/?dn=${DN}&k=nope&locale=zh-CN&t=1`)).status, 401);
    assert.equal((await t.call('GET', `/cxs/ops/vnc/?dn=CX2401000905&k=${tok}&locale=en-US&t=1`)).status, 404);
  });
});
