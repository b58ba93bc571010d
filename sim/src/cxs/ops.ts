// Operations endpoints under /cxs/ops: the DTU cards, HMI Net and PLC Net,
// the operation log and the VNC page.
import { HttpError, send, type Router } from '../http.ts';
import { need, ng, ok, paged, sessionOf, str, matches, iso, type Caller } from './api.ts';
import { byNewest, filterGrpLbl, labelMap, opsRecord, splitList } from './records.ts';
import type { Dtu } from './store.ts';
import type { Region } from './server.ts';
import { hostilePage } from '../hostile.ts';

export function registerOps(r: Router, g: Region) {
  const s = g.store;

  const visible = (c: Caller, dn: string): Dtu => {
    const d = s.dtus.get(dn);
    if (!d || s.permsOn(c.user.uid, d) === null) throw new HttpError(404);
    return d;
  };

  r.get('/cxs/ops/dtus', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const k = ctx.query.get('k') ?? '';
    const sts = splitList(ctx.query.get('sts'));
    let list = s
      .visibleDtus(uid)
      .sort(byNewest)
      .filter((d) => matches(k, d.dn, d.name, d.model));
    list = list.filter((d) => {
      if (!sts.length || sts.includes('all')) return true;
      return (
        (sts.includes('online') && d.iotSts === 1) ||
        (sts.includes('offline') && d.iotSts === 0) ||
        (sts.includes('inactive') && d.iotSts === 2)
      );
    });
    list = filterGrpLbl(s, uid, list, splitList(ctx.query.get('grp')), splitList(ctx.query.get('lbl')));
    return paged(ctx, list, 9).map((d) => opsRecord(s, uid, d));
  });

  r.get('/cxs/ops/filter/grps', (ctx) => {
    const uid = need(s, ctx).user.uid;
    return s.visibleGroups(uid).map((x) => ({ id: x.gid, name: x.name }));
  });

  r.get('/cxs/ops/filter/lbls', (ctx) => labelMap(s, need(s, ctx).user.uid));

  r.get('/cxs/ops/user/grps', (ctx) => {
    const uid = need(s, ctx).user.uid;
    return [...s.groups.values()].filter((x) => x.members.has(uid)).map((x) => ({ gid: x.gid, app_fids: x.members.get(uid) }));
  });

  r.put('/cxs/ops/dtus/:dn/unet', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const d = visible(c, ctx.params.dn);
    if (!s.permsOn(uid, d)!.includes('cxs:ops:vpn')) throw new HttpError(403);
    if (d.iotSts !== 1) return ng('NG_DTU_OFFLINE');
    if (!d.nodeId || !d.addr) return ng('NG_VPN_FAIL');
    if (d.ztCode) return ng(d.ztCode);
    if (d.dnetSts !== 'work') return ng('NG_DNET_NOT_READY');
    if (!c.sess.vid) return ng('NG_USR_NDDEID');
    if (d.unet.sts !== 'idle' && (d.unet.by !== uid || d.unet.sts === 'exit')) return ng('NG_DTU_LINKED');
    const nwid = g.nets.linkHmi(d, uid);
    s.log(uid, c.sess.ida, 'ops_dtu', 'vpn_link', `${d.name}:${d.dn}`, '', d.oid);
    return ok({ nwid, dn: d.dn, unet_ip: d.unet.ip });
  });

  r.del('/cxs/ops/dtus/:dn/unet', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const d = visible(c, ctx.params.dn);
    if (d.unet.sts === 'idle') return ok();
    if (d.unet.by !== uid && d.oid !== uid) throw new HttpError(403);
    g.nets.unlinkHmi(d);
    s.log(uid, c.sess.ida, 'ops_dtu', 'vpn_leave', `${d.name}:${d.dn}`, '', d.oid);
    return ok();
  });

  r.put('/cxs/ops/dtus/:dn/unetr', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const d = visible(c, ctx.params.dn);
    if (!s.permsOn(uid, d)!.includes('cxs:ops:vpn')) throw new HttpError(403);
    const plc = str(ctx.json().plc_ip, 20);
    const parts = plc.split('.');
    if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p) || Number(p) > 255)) return ng('NG_PARAM');
    if (d.plcEnable !== 1) return ng('NG_PLC_DISABLED');
    if (d.unet.sts !== 'work' || d.unet.by !== uid) return ng('NG_UNET_NOT_WORK');
    const held = [...s.dtus.values()].find((x) => x !== d && x.route.by === uid && x.route.sts !== 'idle');
    if (held && s.plcOnePerUser) return ng('NG_PLC_OCCUPIED');
    if (d.route.sts !== 'idle' && d.route.by !== uid) return ng('NG_DTU_LINKED');
    g.nets.linkRoute(d, uid, plc);
    s.log(uid, c.sess.ida, 'ops_dtu', 'plc_link', `${d.name}:${d.dn}`, plc, d.oid);
    return ok();
  });

  r.del('/cxs/ops/dtus/:dn/unetr', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const d = visible(c, ctx.params.dn);
    const force = ctx.query.get('f') === 'true';
    if (d.route.sts === 'idle') return ok();
    const mayForce = d.oid === uid || d.unet.by === uid;
    if (d.route.by !== uid && !(force && mayForce)) throw new HttpError(403);
    g.nets.unlinkRoute(d);
    s.log(uid, c.sess.ida, 'ops_dtu', 'plc_leave', `${d.name}:${d.dn}`, '', d.oid);
    return ok();
  });

  r.get('/cxs/ops/dtus/unetr/dtu', (ctx) => {
    const c = need(s, ctx);
    const d = [...s.dtus.values()].find((x) => x.route.by === c.user.uid && x.route.sts !== 'idle');
    if (!d) {
      ctx.res.writeHead(200, { ...ctx.extra, 'Content-Length': '0' });
      ctx.res.end();
      return;
    }
    return opsRecord(s, c.user.uid, d);
  });

  r.get('/cxs/ops/logs', (ctx) => {
    const c = need(s, ctx);
    const uid = c.user.uid;
    const q = ctx.query;
    const st = Number(q.get('st') ?? 0) || 0;
    const ed = Number(q.get('ed') ?? 0) || 0;
    const ida = q.get('ida') ?? '';
    const by = q.get('by') ?? '';
    const pkg = q.get('pkg') ?? '';
    const k = q.get('k') ?? '';
    const act = q.get('act') ?? '';
    const list = s.logs
      .filter((l) => {
        const t = l.createdAt.getTime() / 1000;
        return (
          l.scope.includes(uid) &&
          (!st || t >= st) &&
          (!ed || t <= ed) &&
          (!ida || l.ida === ida) &&
          (!by || String(l.by.uid) === by) &&
          (!pkg || l.pkg === pkg) &&
          matches(act, l.act) &&
          matches(k, l.act, l.objs, l.by.name)
        );
      })
      .slice()
      .reverse();
    return paged(ctx, list).map((l) => ({
      id: l.id,
      created_at: iso(l.createdAt),
      ida: l.ida,
      by: l.by,
      pkg: l.pkg,
      event: l.event,
      act: l.act,
      objs: l.objs,
    }));
  });

  r.get('/cxs/ops/logs/bys', (ctx) => {
    const uid = need(s, ctx).user.uid;
    const out: Record<string, string> = {};
    for (const l of s.logs) if (l.scope.includes(uid)) out[String(l.by.uid)] = l.by.name;
    return out;
  });

  // The VNC page is opened by the UI directly (in a frame), with the token in the query.
  const vnc = (ctx: Parameters<Parameters<Router['get']>[1]>[0]) => {
    const q = ctx.query;
    const locale = q.get('locale') ?? 'en-US';
    const c = sessionOf(s, ctx, q.get('k') ?? '');
    const page = (status: number, html: string) =>
      send(ctx.res, status, html, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    if (g.faults.hostileVnc) return page(200, hostilePage('vnc'));
    if (!c) return page(401, vncPage({ title: '401', lines: [text(locale, 'expired')], locale }));
    const d = s.dtus.get(q.get('dn') ?? '');
    const perms = d ? s.permsOn(c.user.uid, d) : null;
    if (!d || !perms) return page(404, vncPage({ title: '404', lines: [text(locale, 'nodtu'), q.get('dn') ?? ''], locale }));
    const rw = perms.includes('cxs:ops:vnc_rw') && !!d.vncRwPass;
    const ro = (perms.includes('cxs:ops:vnc_r') || rw) && !!(d.vncRoPass || d.vncRwPass);
    if (!ro && !rw) return page(403, vncPage({ title: '403', lines: [text(locale, 'noperm')], locale }));
    if (d.vncEnable !== 1 || d.dnetSts !== 'work' || d.iotSts !== 1)
      return page(200, vncPage({ title: d.name, lines: [text(locale, 'off')], locale, dn: d.dn }));
    s.log(c.user.uid, c.sess.ida, 'ops_dtu', 'vnc_open', `${d.name}:${d.dn}`, '', d.oid);
    page(200, vncPage({ title: d.name, lines: [], locale, dn: d.dn, mode: rw ? 'control' : 'view', t: q.get('t') ?? '', live: true }));
  };
  r.get('/cxs/ops/vnc/', vnc);
  r.get('/cxs/ops/vnc', vnc);
}

const TEXTS: Record<string, Record<string, string>> = {
  expired: {
    'en-US': 'Session expired, please sign in again.',
    'tr-TR': 'Oturum sona erdi, lütfen yeniden giriş yapın.',
    'zh-CN': '会话已过期，请重新登录。',
  },
  nodtu: { 'en-US': 'Device not found:', 'tr-TR': 'Cihaz bulunamadı:', 'zh-CN': '设备不存在：' },
  noperm: { 'en-US': 'No VNC permission on this device.', 'tr-TR': 'Bu cihazda VNC yetkiniz yok.', 'zh-CN': '没有此设备的 VNC 权限。' },
  off: {
    'en-US': "The HMI's VNC service is not available.",
    'tr-TR': 'HMI VNC hizmeti kullanılamıyor.',
    'zh-CN': 'HMI 的 VNC 服务不可用。',
  },
  view: { 'en-US': 'View only', 'tr-TR': 'Yalnızca izleme', 'zh-CN': '仅查看' },
  control: { 'en-US': 'Control', 'tr-TR': 'Kontrol', 'zh-CN': '控制' },
};

function text(locale: string, key: string): string {
  const t = TEXTS[key];
  return t[locale] ?? t['zh-CN'];
}

const esc = (v: string) => v.replace(/[&<>"']/g, (ch) => `&#${ch.charCodeAt(0)};`);

function vncPage(o: {
  title: string;
  lines: string[];
  locale: string;
  dn?: string;
  mode?: 'view' | 'control';
  t?: string;
  live?: boolean;
}): string {
  const info = o.live
    ? `<dl id="info"><dt>dn</dt><dd id="dn">${esc(o.dn ?? '')}</dd><dt>mode</dt><dd id="mode" data-mode="${o.mode}">${esc(text(o.locale, o.mode!))}</dd><dt>locale</dt><dd id="locale">${esc(o.locale)}</dd><dt>t</dt><dd id="t">${esc(o.t ?? '')}</dd></dl>`
    : '';
  const screen = o.live
    ? `<canvas id="hmi" width="800" height="480"></canvas>
<script>
(() => {
  const c = document.getElementById("hmi").getContext("2d");
  const control = document.getElementById("mode").dataset.mode === "control";
  let level = 42, clicks = 0;
  const draw = () => {
    const now = new Date();
    c.fillStyle = "#1d2a3a"; c.fillRect(0, 0, 800, 480);
    c.fillStyle = "#2f4a6b"; c.fillRect(0, 0, 800, 48);
    c.fillStyle = "#fff"; c.font = "20px sans-serif"; c.fillText(${JSON.stringify(o.title)}, 16, 31);
    c.fillText(now.toLocaleTimeString(), 660, 31);
    level = (level + (Math.random() - 0.45) * 3 + 100) % 100;
    c.fillStyle = "#5ac262"; c.fillRect(60, 420 - level * 3, 80, level * 3);
    c.strokeStyle = "#fff"; c.strokeRect(60, 120, 80, 300);
    c.fillStyle = "#fff"; c.fillText("Tank " + level.toFixed(1) + " %", 40, 450);
    c.fillText("Clicks: " + clicks, 260, 200);
    c.fillText(control ? "Control" : "View only", 260, 240);
  };
  document.getElementById("hmi").addEventListener("click", () => { if (control) clicks++; draw(); });
  draw(); setInterval(draw, 1000);
})();
</script>`
    : `<p class="msg">${o.lines.map(esc).join(' ')}</p>`;
  return `<!doctype html>
<html lang="${esc(o.locale)}"><head><meta charset="utf-8"><title>VNC ${esc(o.title)}</title>
<style>body{margin:0;font-family:sans-serif;background:#10161f;color:#eee}header{padding:8px 16px;background:#1a64b6}
dl{display:flex;gap:12px;margin:8px 16px}dt{color:#9ab}dd{margin:0}canvas{display:block;margin:8px 16px;border:1px solid #456}.msg{padding:24px}</style>
</head><body><header>VNC · ${esc(o.title)}</header>${info}${screen}</body></html>`;
}
