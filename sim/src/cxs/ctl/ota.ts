// OTA files under /cxs/ctl: the upload check against the region's FTP
// service, dispatch to DTUs and the rounds' results.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { HttpError, type Router } from '../../http.ts';
import { matches, need, ng, ok, paged, str, type Caller } from '../api.ts';
import { otaRecord, roundRecord } from '../records.ts';
import type { Dtu, OtaFile } from '../store.ts';
import type { Region } from '../server.ts';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function registerCtlOta(r: Router, g: Region) {
  const s = g.store;

  const ownOta = (c: Caller, id: string): OtaFile => {
    const f = s.otas.get(Number(id));
    if (!f || f.owner !== c.user.uid) throw new HttpError(404);
    return f;
  };

  r.get('/cxs/ctl/otas', (ctx) => {
    const c = need(s, ctx);
    const k = ctx.query.get('k') ?? '';
    const list = [...s.otas.values()]
      .filter((f) => f.owner === c.user.uid && matches(k, f.name, f.remarks, String(f.id)))
      .sort((a, b) => b.createdAt.getTime() - a.createdAt.getTime() || b.id - a.id);
    return paged(ctx, list).map(otaRecord);
  });

  r.get('/cxs/ctl/ota-ftp', (ctx) => {
    need(s, ctx);
    return { user: g.otaFtp.user, pass: g.otaFtp.pass };
  });

  r.put('/cxs/ctl/ota-ftp', (ctx) => {
    const c = need(s, ctx);
    const b = ctx.json();
    const id = str(b.id, 64);
    const name = str(b.name, 255);
    const kind = String(b.kind ?? '');
    if (!UUID.test(id) || !name) return ng('NG_PARAM');
    if (kind !== '0' && kind !== '1') return ng('NG_TYPE');
    if (kind === '0' && !name.toLowerCase().endsWith('.propkg')) return ng('NG_TYPE');
    if ([...s.otas.values()].some((f) => f.storage === id)) return ng('used unique key');
    const file = path.join(g.otaFtp.root, id);
    let data: Buffer;
    try {
      data = fs.readFileSync(file);
    } catch {
      return ng('NG_OTA_FILE');
    }
    if (Number(b.size) !== data.length) return ng('NG_OTA_SIZE');
    const md5 = crypto.createHash('md5').update(data).digest('hex');
    if (String(b.md5_hash ?? '').toLowerCase() !== md5) return ng('NG_OTA_HASH');
    const f: OtaFile = {
      id: s.nextId('ota'),
      owner: c.user.uid,
      name,
      kind,
      size: data.length,
      md5,
      storage: id,
      createdAt: new Date(),
      remarks: '',
      option: '0000000',
      rounds: [],
    };
    s.otas.set(f.id, f);
    s.log(c.user.uid, c.sess.ida, 'ctl_ota', `add_${kind}`, `${name}:${f.id}`);
    return ok({ id: f.id });
  });

  r.put('/cxs/ctl/otas/:id', (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const b = ctx.json();
    const kind = String(b.kind ?? f.kind);
    if (kind !== '0' && kind !== '1') return ng('NG_TYPE');
    if (kind === '0' && !f.name.toLowerCase().includes('.propkg')) return ng('NG_TYPE');
    f.kind = kind;
    f.remarks = str(b.remarks, 500);
    s.log(c.user.uid, c.sess.ida, 'ctl_ota', 'upd', `${f.name}:${f.id}`);
    return ok();
  });

  r.del('/cxs/ctl/otas/:id', (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    s.otas.delete(f.id);
    fs.rmSync(path.join(g.otaFtp.root, f.storage), { force: true });
    s.log(c.user.uid, c.sess.ida, 'ctl_ota', 'del', `${f.name}:${f.id}`);
    return ok();
  });

  r.put('/cxs/ctl/dtus/otas/:id', (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const b = ctx.json();
    const option = String(b.option ?? '');
    if (!/^[01]{7}$/.test(option)) return ng('NG_PARAM');
    const dns = Array.isArray(b.dns) ? b.dns.map((x: unknown) => str(x, 40)) : [];
    if (!dns.length) return ng('NG_PARAM');
    const perm = f.kind === '0' ? 'cxs:ops:dpj' : 'cxs:ops:dpcfg';
    const list: Dtu[] = [];
    for (const dn of dns) {
      const d = s.dtus.get(dn);
      if (!d || !s.permsOn(c.user.uid, d)?.includes(perm)) return ng('403');
      if (d.iotSts !== 1 || d.dnetSts !== 'work') return ng('NG_DTU_OFFLINE');
      list.push(d);
    }
    f.option = option;
    g.ota.dispatch(f, list);
    s.log(c.user.uid, c.sess.ida, 'ctl_ota', 'ota', `${f.name}:${f.id}`, list.map((d) => d.name).join(','));
    return ok({ rid: f.rounds[f.rounds.length - 1].rid });
  });

  r.get('/cxs/ctl/otas/:id/stats', (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const st = Number(ctx.query.get('st') ?? 0) || 0;
    const ed = Number(ctx.query.get('ed') ?? 0) || 0;
    const list = f.rounds
      .filter((x) => {
        const t = x.createdAt.getTime() / 1000;
        return (!st || t >= st) && (!ed || t <= ed);
      })
      .slice()
      .reverse();
    return paged(ctx, list).map(roundRecord);
  });

  r.get('/cxs/ctl/otas/:id/rets/:rid', (ctx) => {
    const c = need(s, ctx);
    const f = ownOta(c, ctx.params.id);
    const round = f.rounds.find((x) => x.rid === Number(ctx.params.rid));
    if (!round) throw new HttpError(404);
    const k = ctx.query.get('k') ?? '';
    const list = round.results.filter((x) => matches(k, x.name, x.dn));
    return paged(ctx, list).map((x) => ({
      xid: x.xid,
      dtu: s.dtus.has(x.dn) ? { name: x.name, dn: x.dn } : undefined,
      acks: x.acks ?? undefined,
      done: x.done,
    }));
  });
}
