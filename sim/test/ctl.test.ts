import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import ExcelJS from 'exceljs';
import { startSim, waitFor, type TestSim, type Json } from './helpers.ts';

const run = promisify(execFile);
let t: TestSim;
let tok: string;

before(async () => {
  t = await startSim(13000);
  tok = await t.signIn('demo@corvex.local', 'Corvex123!');
});
after(async () => {
  await t?.stop();
});

function multipart(field: string, name: string, data: Buffer): { body: Buffer; type: string } {
  const b = `----sim${crypto.randomBytes(6).toString('hex')}`;
  const body = Buffer.concat([
    Buffer.from(
      `--${b}\r\nContent-Disposition: form-data; name="${field}"; filename="${name}"\r\nContent-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\r\n\r\n`,
    ),
    data,
    Buffer.from(`\r\n--${b}--\r\n`),
  ]);
  return { body, type: `multipart/form-data; boundary=${b}` };
}

describe('DTU import', () => {
  test('reads a real workbook and answers a code per row', async () => {
    const wb = new ExcelJS.Workbook();
    const ws = wb.addWorksheet('Sheet1');
    wb.addWorksheet('Sheet2');
    ws.addRow(['NickName*', 'SN*', 'Model', 'Group', 'Remarks']);
    ws.addRow(['Yeni Cihaz', 'CX9900000001', 'HX-7000', 'Istanbul', 'from the factory']);
    ws.addRow(['新设备', 2403150001, '', 'Yeni Grup', '']);
    ws.addRow(['', 'CXNEW0000002', 'HX-10G', '', 'no name']);
    ws.addRow(['Stolen', 'CX2401000900', '', '', '']);
    ws.addRow(['Dated', new Date(2025, 0, 1), '', '', '']);
    ws.addRow([]);
    ws.addRow([{ richText: [{ text: 'Zengin ' }, { text: 'Metin' }] }, 'CXNEW0000003', '', '', '']);
    const xlsx = Buffer.from(await wb.xlsx.writeBuffer());
    const { body, type } = multipart('f', 'dtu_put_en.xlsx', xlsx);
    const r = await t.call('PUT', '/cxs/ctl/dtus-xls', body, tok, { 'content-type': type });
    assert.equal(r.json.ok, true);
    const rows = r.json.result.map((x: Json) => [x.id, x.name, x.dn, x.grp_name, x.err]);
    assert.deepEqual(rows, [
      [2, 'Yeni Cihaz', 'CX9900000001', 'Istanbul', ''],
      [3, '新设备', '2403150001', 'Yeni Grup', 'NG_VPN_FAIL'],
      [4, '', 'CXNEW0000002', '', 'NULL_DN_OR_NAME'],
      [5, 'Stolen', 'CX2401000900', '', 'NG_DTU_USED'],
      [6, 'Dated', rows[4][2], '', 'NG_TYPE'],
      [8, 'Zengin Metin', 'CXNEW0000003', '', 'NG_VPN_FAIL'],
    ]);
    // The stored rows: a factory DTU is ready, an unknown one is not activated, a new group exists.
    const list = (await t.call('GET', '/cxs/ctl/dtus?pp=0&ps=100&o=true', undefined, tok)).json;
    const fac = list.find((d: Json) => d.dn === 'CX9900000001');
    assert.equal(fac.iot_sts, 1);
    assert.equal(fac.gid, 1);
    const fresh = list.find((d: Json) => d.dn === '2403150001');
    assert.equal(fresh.iot_sts, 2);
    const groups = (await t.call('GET', '/cxs/ctl/filter/grps', undefined, tok)).json;
    assert.ok(groups.some((g: Json) => g.name === 'Yeni Grup' && g.id === fresh.gid));
    assert.equal(
      list.some((d: Json) => d.dn === 'CXNEW0000002'),
      false,
    );
  });

  test('a file that is no workbook is refused with NG_TYPE', async () => {
    const { body, type } = multipart('f', 'old.xls', Buffer.from('\xd0\xcf\x11\xe0 not a zip', 'latin1'));
    const r = await t.call('PUT', '/cxs/ctl/dtus-xls', body, tok, { 'content-type': type });
    assert.deepEqual(r.json, { ok: false, result: 'NG_TYPE' });
  });
});

describe('DTUs and groups', () => {
  test("adding: NG_DTU_USED, NG_VPN_FAIL notice, factory DTU ready; the editor of a shared DTU keeps the owner's fields", async () => {
    const add = (b: object) =>
      t.call('PUT', '/cxs/ctl/dtus', { name: 'X', dn: '', model: '', remarks: '', label: '', value: '', gid: 0, lbls: [], ...b }, tok);
    assert.deepEqual((await add({ dn: 'CX2401000900' })).json, { ok: false, result: 'NG_DTU_USED' });
    assert.deepEqual((await add({ dn: 'UNKNOWN-1', lbls: ['Site:Test'] })).json, { ok: true, result: 'NG_VPN_FAIL' });
    assert.deepEqual((await add({ dn: 'CX9900000002', gid: 2 })).json, { ok: true, result: '' });
    assert.deepEqual((await add({ dn: '' })).json, { ok: false, result: 'NULL_DN_OR_NAME' });
    const lbls = (await t.call('GET', '/cxs/ctl/filter/lbls', undefined, tok)).json;
    const x = (await t.call('GET', '/cxs/ctl/dtus?pp=0&ps=5&k=UNKNOWN-1', undefined, tok)).json[0];
    assert.deepEqual(lbls[String(x.xid)], ['Site:Test']);

    const shared = 'CX2401000900';
    await t.call(
      'PUT',
      `/cxs/ctl/dtus/${shared}`,
      { name: 'Renamed', dn: shared, model: 'Z', remarks: 'my note', gid: 0, lbls: ['Mine:1'] },
      tok,
    );
    const rec = (await t.call('GET', `/cxs/ctl/dtus?pp=0&ps=5&k=${shared}`, undefined, tok)).json[0];
    assert.equal(rec.name, 'Ayşe Hat 1');
    assert.equal(rec.remarks, 'my note');
    assert.equal(rec.ident.name, 'Ayşe Yılmaz');
    assert.equal((await t.call('DELETE', `/cxs/ctl/dtus/${shared}`, undefined, tok)).status, 403);
  });

  test('a group shares its DTUs with its users and their permissions', async () => {
    assert.deepEqual((await t.call('POST', '/cxs/ctl/grps', { name: 'Istanbul', remarks: '' }, tok)).json, { ok: false, result: 'NG_DUP' });
    const gid = (await t.call('POST', '/cxs/ctl/grps', { name: 'Test Grup', remarks: 'r' }, tok)).json.result.gid;
    const emre = (await t.call('GET', '/cxs/ctl/usrs?p=0', undefined, tok)).json.find((u: Json) => u.name === 'Emre Kaya').uid;
    const dn = 'CX2401000011';
    assert.equal((await t.call('PUT', `/cxs/ctl/grps/${gid}/dtus`, { dns: [dn] }, tok)).json.ok, true);
    assert.equal((await t.call('PUT', `/cxs/ctl/grps/${gid}/usrs`, { uids: [emre] }, tok)).json.ok, true);
    assert.deepEqual((await t.call('PUT', `/cxs/ctl/grps/${gid}/usrs/${emre}/fids`, { fids: ['cxs:ops:nope'] }, tok)).json, {
      ok: false,
      result: 'NG_PARAM',
    });
    assert.equal(
      (await t.call('PUT', `/cxs/ctl/grps/${gid}/usrs/${emre}/fids`, { fids: ['cxs:ops:vnc_r', 'cxs:ops:ftp'] }, tok)).json.ok,
      true,
    );
    const members = (await t.call('GET', `/cxs/ctl/grps/${gid}/usrs?k=&p=0`, undefined, tok)).json;
    assert.deepEqual(
      members.map((m: Json) => [m.uid, m.app_fids]),
      [[emre, ['cxs:ops:vnc_r', 'cxs:ops:ftp']]],
    );

    const emreTok = await t.signIn('emre.kaya@corvex.local', 'Corvex123!');
    const perms = (await t.call('GET', '/cxs/ops/user/grps', undefined, emreTok)).json;
    assert.deepEqual(perms.find((p: Json) => p.gid === gid).app_fids, ['cxs:ops:vnc_r', 'cxs:ops:ftp']);
    const card = (await t.call('GET', `/cxs/ops/dtus?k=${dn}&pp=0&ps=9`, undefined, emreTok)).json[0];
    assert.equal(card.vnc_rw_pass, '', 'no control password without the control permission');
    assert.notEqual(card.vnc_ro_pass, '');
    assert.equal((await t.call('PUT', `/cxs/ops/dtus/${dn}/unet`, { dn }, emreTok)).status, 403);

    assert.equal((await t.call('PUT', `/cxs/ctl/grps/${gid}/dtus_leave`, { dns: [dn] }, tok)).json.ok, true);
    assert.equal((await t.call('GET', `/cxs/ops/dtus?k=${dn}&pp=0&ps=9`, undefined, emreTok)).json.length, 0);
    const grp = (await t.call('GET', '/cxs/ctl/grps', undefined, tok)).json.find((g: Json) => g.gid === gid);
    assert.deepEqual([grp.dtu_cnt, grp.usr_cnt], [0, 1]);
  });

  test('users: adding oneself or a user twice is refused with the lower-case codes', async () => {
    const add = (b: object) => t.call('PUT', '/cxs/ctl/usrs', { name: 'N', email: '', phone: '', remarks: '', ident: '', ...b }, tok);
    assert.deepEqual((await add({ email: 'demo@corvex.local', ident: 'demo@corvex.local' })).json, { ok: false, result: 'ng_owner_ident' });
    assert.deepEqual((await add({ email: 'emre.kaya@corvex.local', ident: 'emre.kaya@corvex.local' })).json, {
      ok: false,
      result: 'ng_used_uk',
    });
    assert.equal((await add({ name: 'Yeni Biri', email: 'yeni.biri@corvex.local', ident: 'yeni.biri@corvex.local' })).json.ok, true);
    const log = (await t.call('GET', '/cxs/ops/logs?pp=0&ps=1&pkg=ctl_usr&audited=0&et=', undefined, tok)).json[0];
    assert.deepEqual([log.event, log.act, log.by.name], ['add', 'Yeni Biri:yeni.biri@corvex.local', 'Demo User']);
  });
});

describe('OTA files', () => {
  test('a file stored over FTP is registered, dispatched, and its results arrive over time', async () => {
    await t.call('POST', '/__sim/timing', { otaDownloadMs: 400, otaVerifyMs: 400 });
    const acct = (await t.call('GET', '/cxs/ctl/ota-ftp', undefined, tok)).json;
    const data = crypto.randomBytes(5000);
    const local = path.join(t.tmp, 'line.propkg');
    fs.writeFileSync(local, data);
    const id = crypto.randomUUID();
    await run('curl', [
      '-s',
      '--fail',
      '--max-time',
      '10',
      '--user',
      `${acct.user}:${acct.pass}`,
      '-T',
      local,
      `ftp://127.0.0.1:${t.sim.regions[0].otaFtp.port}/${id}`,
    ]);
    const md5 = crypto.createHash('md5').update(data).digest('hex');
    const rec = { id, name: 'line.propkg', size: data.length, mod_time: new Date().toISOString(), md5_hash: md5, kind: '0' };
    assert.deepEqual((await t.call('PUT', '/cxs/ctl/ota-ftp', { ...rec, md5_hash: '0'.repeat(32) }, tok)).json, {
      ok: false,
      result: 'NG_OTA_HASH',
    });
    assert.deepEqual((await t.call('PUT', '/cxs/ctl/ota-ftp', { ...rec, size: 1 }, tok)).json, { ok: false, result: 'NG_OTA_SIZE' });
    assert.deepEqual((await t.call('PUT', '/cxs/ctl/ota-ftp', { ...rec, id: crypto.randomUUID() }, tok)).json, {
      ok: false,
      result: 'NG_OTA_FILE',
    });
    const reg = await t.call('PUT', '/cxs/ctl/ota-ftp', rec, tok);
    assert.equal(reg.json.ok, true);
    const fid = reg.json.result.id;
    const listed = (await t.call('GET', '/cxs/ctl/otas?pp=0&ps=14&k=line.propkg', undefined, tok)).json[0];
    assert.deepEqual([listed.id, listed.kind, listed.size, listed.last_stat], [fid, '0', 5000, null]);

    const dns = ['CX2401000000', 'CX2401000008', 'CX2401000009', 'CX2401000010'];
    assert.deepEqual((await t.call('PUT', `/cxs/ctl/dtus/otas/${fid}`, { dns, kind: '0', option: '10101' }, tok)).json, {
      ok: false,
      result: 'NG_PARAM',
    });
    assert.deepEqual(
      (await t.call('PUT', `/cxs/ctl/dtus/otas/${fid}`, { dns: ['CX2401000003'], kind: '0', option: '0000000' }, tok)).json,
      {
        ok: false,
        result: 'NG_DTU_OFFLINE',
      },
    );
    const sent = await t.call('PUT', `/cxs/ctl/dtus/otas/${fid}`, { dns, kind: '0', option: '1010101' }, tok);
    assert.equal(sent.json.ok, true);
    const rid = sent.json.result.rid;
    const stats = async () => (await t.call('GET', `/cxs/ctl/otas/${fid}/stats?pp=0&pk=h`, undefined, tok)).json[0];
    // Right after the dispatch nothing can have succeeded yet (download and verification take turns).
    const first = await stats();
    assert.equal(first.succeed, 0);
    assert.equal(first.succeed + first.failed + first.pending, 4);
    await waitFor(async () => {
      const s = await stats();
      return s.succeed === 1 && s.failed === 2 && s;
    });
    const rets = (await t.call('GET', `/cxs/ctl/otas/${fid}/rets/${rid}?pp=0&pk=r&k=`, undefined, tok)).json;
    const by = Object.fromEntries(rets.map((x: Json) => [x.dtu.dn, [x.acks, x.done]]));
    assert.deepEqual(by['CX2401000000'], [{ download: '', verify: 'OTA_UPDATE_SUCCESS' }, true]);
    assert.deepEqual(by['CX2401000008'], [{ download: 'NG_FTP_CONN_TIMEOUT' }, false]);
    assert.deepEqual(by['CX2401000009'], [{ download: '', verify: 'NG_OTA_HASH' }, false]);
    assert.deepEqual(by['CX2401000010'], [undefined, null]);
    const file = (await t.call('GET', '/cxs/ctl/otas?pp=0&ps=14&k=line.propkg', undefined, tok)).json[0];
    assert.equal(file.ota_option, '1010101');
    assert.equal(file.last_stat.rid, rid);

    // A file changed on the FTP service after registration fails the DTU's check.
    fs.writeFileSync(path.join(t.sim.regions[0].otaFtp.root, id), crypto.randomBytes(5000));
    const again = (await t.call('PUT', `/cxs/ctl/dtus/otas/${fid}`, { dns: ['CX2401000000'], kind: '0', option: '0000000' }, tok)).json
      .result.rid;
    await waitFor(async () => {
      const r = (await t.call('GET', `/cxs/ctl/otas/${fid}/rets/${again}?pp=0`, undefined, tok)).json[0];
      return r.done === false && r.acks.download === 'NG_OTA_HASH';
    });
  });

  test('the OTA FTP service can be slowed, stopped under a running upload and started again', async () => {
    const acct = (await t.call('GET', '/cxs/ctl/ota-ftp', undefined, tok)).json;
    const local = path.join(t.tmp, 'big.propkg');
    fs.writeFileSync(local, crypto.randomBytes(2 << 20));
    const curl = (id: string) =>
      run('curl', [
        '-s',
        '--fail',
        '--max-time',
        '20',
        '--user',
        `${acct.user}:${acct.pass}`,
        '-T',
        local,
        `ftp://127.0.0.1:${t.sim.regions[0].otaFtp.port}/${id}`,
      ]);
    try {
      assert.deepEqual((await t.call('POST', '/__sim/ota-ftp', { on: true, rate: 256 << 10 })).json, { on: true, rate: 256 << 10 });
      const slow = curl('slow').then(
        () => 'stored',
        () => 'broken',
      );
      await new Promise((r) => setTimeout(r, 1500));
      assert.deepEqual((await t.call('POST', '/__sim/ota-ftp', { on: false })).json, { on: false, rate: 256 << 10 });
      assert.equal(await slow, 'broken');
      await assert.rejects(curl('refused'));
    } finally {
      assert.deepEqual((await t.call('POST', '/__sim/ota-ftp', { on: true, rate: 0 })).json, { on: true, rate: 0 });
    }
    await curl('again');
    assert.equal(fs.statSync(path.join(t.sim.regions[0].otaFtp.root, 'again')).size, 2 << 20);
  });
});
