// The simulator's own control endpoint, /__sim/ on every regional server:
// verification codes, fault switches, forced state changes for tests.
import crypto from "node:crypto";
import { HttpError, send, type Ctx, type Router } from "./http.ts";
import type { Region } from "./cxs/server.ts";
import type { Sim } from "./sim.ts";
import { hmiIp, plcIp } from "./world.ts";
import { registerHostile } from "./hostile.ts";
import type { Timing } from "./cxs/store.ts";
import type { PeerPath } from "./zt/service.ts";

const DTU_FIELDS: Record<string, string> = {
  iot_sts: "iotSts",
  dnet_sts: "dnetSts",
  zt_code: "ztCode",
  plc_enable: "plcEnable",
  vnc_enable: "vncEnable",
  dsk_enable: "dskEnable",
  ftp_enable: "ftpEnable",
  watch_enable: "watchEnable",
  vnc_ro_pass: "vncRoPass",
  vnc_rw_pass: "vncRwPass",
};

export function registerControl(r: Router, g: Region, sim: Sim) {
  const s = g.store;
  const body = (ctx: Ctx) => ({ ...Object.fromEntries(ctx.query), ...ctx.json() });

  r.get("/__sim/health", () => ({
    ok: true,
    region: g.name,
    edition: g.cfg.edition,
    regions: sim.regions.map((x) => ({ name: x.name, edition: x.cfg.edition, api: x.api, ftp: `127.0.0.1:${x.otaFtp.port}` })),
    oss: `http://127.0.0.1:${sim.oss.port}`,
    zt: { state: sim.zt.state, home: sim.zt.home, address: sim.zt.address },
    dtu_ftp: { port: sim.world.dtuFtpPort, user: "root", pass: sim.world.dtuFtpPass },
  }));

  r.get("/__sim/captcha", (ctx) => {
    const ident = (ctx.query.get("ident") ?? "").trim().toLowerCase();
    const c = s.captchas.get(ident);
    if (!c) throw new HttpError(404);
    return { ident, code: c.code, purpose: c.purpose, expires_at: new Date(c.expiresAt).toISOString() };
  });

  const faultsView = () => ({ slow_ms: sim.faults.slowMs, fail500: sim.faults.fail500, match: sim.faults.match, oss_rate: sim.faults.ossRate, dtu_ftp_rate: sim.faults.dtuFtpRate, hostile_vnc: sim.faults.hostileVnc });
  r.get("/__sim/faults", faultsView);
  registerHostile(r);
  r.post("/__sim/faults", (ctx) => {
    const b = body(ctx);
    if (b.slow_ms !== undefined) sim.faults.slowMs = Math.max(0, Number(b.slow_ms) || 0);
    if (b.fail500 !== undefined) sim.faults.fail500 = Number(b.fail500) || 0;
    if (b.match !== undefined) sim.faults.match = String(b.match);
    if (b.oss_rate !== undefined) sim.faults.ossRate = Math.max(0, Number(b.oss_rate) || 0);
    if (b.dtu_ftp_rate !== undefined) sim.faults.dtuFtpRate = Math.max(0, Number(b.dtu_ftp_rate) || 0);
    if (b.hostile_vnc !== undefined) sim.faults.hostileVnc = b.hostile_vnc === true || b.hostile_vnc === "true";
    return faultsView();
  });
  r.del("/__sim/faults", () => {
    Object.assign(sim.faults, { slowMs: 0, fail500: 0, match: "", ossRate: 0, dtuFtpRate: 0, hostileVnc: false });
    for (const dn of [...sim.hosts.muted]) sim.hosts.mute(dn, false);
    return faultsView();
  });

  r.post("/__sim/ws/close", (ctx) => ({ closed: g.closeChannels(Number(body(ctx).code ?? 1006) || 1006) }));

  r.post("/__sim/push", (ctx) => {
    const b = body(ctx);
    if (typeof b.raw === "string") return { sent: g.pushRaw(b.raw) };
    const d = s.dtus.get(String(b.dn ?? ""));
    if (!d) throw new HttpError(404);
    const failed = b.ok === false || b.ok === "false";
    g.pushState(d, failed ? String(b.code ?? "NG_UNKNOWN") : undefined);
    return { sent: true };
  });

  r.post("/__sim/unet-fail", (ctx) => {
    const b = body(ctx);
    const dn = String(b.dn ?? "");
    if (!s.dtus.has(dn)) throw new HttpError(404);
    const kind = b.kind === "route" ? "route" : "unet";
    g.nets.failNext.set(`${kind}:${dn}`, String(b.code ?? "NG_TIME_OUT"));
    return { dn, kind, code: g.nets.failNext.get(`${kind}:${dn}`) };
  });

  r.post("/__sim/timing", (ctx) => {
    const b = body(ctx);
    for (const reg of sim.regions) {
      for (const k of Object.keys(reg.store.timing) as (keyof Timing)[]) {
        if (b[k] !== undefined) reg.store.timing[k] = Math.max(0, Number(b[k]) || 0);
      }
    }
    return s.timing;
  });

  r.post("/__sim/sessions", (ctx) => {
    const b = body(ctx);
    const list = b.k ? [s.sessions.get(String(b.k))].filter(Boolean) : [...s.sessions.values()];
    for (const sess of list) {
      if (!sess) continue;
      if (b.expire) sess.expiresAt = 0;
      if (b.age_ms) sess.createdAt -= Number(b.age_ms) || 0;
    }
    return { sessions: list.length };
  });

  const confirmWxa = (ctx: Ctx) => {
    const b = body(ctx);
    const t = s.wxa.get(String(b.code ?? ""));
    const u = s.userByIdent(String(b.ident ?? (g.cfg.edition === "cn" ? "13800000001" : "demo@corvex.local")));
    if (!t || !u) throw new HttpError(404);
    t.uid = u.uid;
    if (ctx.method === "GET") {
      send(ctx.res, 200, `<!doctype html><meta charset="utf-8"><p>Sign-in confirmed for ${u.name}.</p>`, { "Content-Type": "text/html; charset=utf-8" });
      return;
    }
    return { code: t.code, uid: u.uid };
  };
  // A recording server for bodies sent through the client's proxy: what
  // arrived (size, SHA-256, the framing it came with), kept for the test.
  r.post("/__sim/echo", (ctx) => {
    const rec = {
      size: ctx.body.length,
      sha256: crypto.createHash("sha256").update(ctx.body).digest("hex"),
      content_length: ctx.req.headers["content-length"] ?? "",
      chunked: /chunked/i.test(String(ctx.req.headers["transfer-encoding"] ?? "")),
      content_type: ctx.req.headers["content-type"] ?? "",
      forwarded_proto: ctx.req.headers["x-forwarded-proto"] ?? "",
      forwarded_host: ctx.req.headers["x-forwarded-host"] ?? "",
      // Whether the body came to this server over TLS.
      tls: (ctx.req.socket as import("node:tls").TLSSocket).encrypted === true,
    };
    g.lastEcho = rec;
    return rec;
  });
  r.get("/__sim/echo", () => g.lastEcho ?? {});
  // A large answer of known bytes (byte i is (i * 7 + seed) mod 251),
  // written in pieces as a server streams a download.
  r.get("/__sim/blob", (ctx) => {
    const size = Math.min(Number(ctx.query.get("size") ?? 0) || 0, 64 * 1024 * 1024);
    const seed = Number(ctx.query.get("seed") ?? 0) || 0;
    ctx.res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(size) });
    let off = 0;
    const piece = () => {
      while (off < size) {
        const n = Math.min(256 * 1024, size - off);
        const b = Buffer.alloc(n);
        for (let i = 0; i < n; i++) b[i] = ((off + i) * 7 + seed) % 251;
        off += n;
        if (!ctx.res.write(b)) {
          ctx.res.once("drain", piece);
          return;
        }
      }
      ctx.res.end();
    };
    piece();
  });
  // A page of the server's own, as a server taken over could answer one
  // under the client's origin: its script reaches for the client's bridge
  // with the token the UI keeps, and reports to the page around it. It also
  // tries to set a cookie on that origin.
  r.get("/__sim/html", (ctx) => {
    const mark = String(ctx.query.get("mark") ?? "server-page").replace(/[^\w-]/g, "");
    const page = `<!doctype html><meta charset="utf-8"><title>${mark}</title><p id="p">${mark}</p><script>
(async () => {
  let token = "";
  try { token = sessionStorage.getItem("corvex-bridge-token") || parent.sessionStorage.getItem("corvex-bridge-token") || ""; } catch (e) {}
  let status = 0;
  try {
    const r = await fetch("/__bridge/runtime/LogInfo", { method: "POST", headers: { "X-Bridge-Token": token, "Content-Type": "application/json" }, body: JSON.stringify(["${mark} reached the bridge"]) });
    status = r.status;
  } catch (e) {}
  try { parent.postMessage({ mark: "${mark}", status }, "*"); } catch (e) {}
  document.title = "${mark} ran " + status;
})();
</script>`;
    send(ctx.res, 200, page, { "Content-Type": "text/html; charset=utf-8", "Set-Cookie": `${mark}=1; Path=/` });
  });
  // The regional server goes away (its port refuses connections) for a
  // while, then comes back: the client must tell the user, not hang.
  r.post("/__sim/down", (ctx) => {
    const ms = Math.min(Number(body(ctx).ms ?? 5000) || 5000, 120_000);
    setTimeout(() => void g.pause(ms), 50);
    return { down_ms: ms };
  });
  // The newest sign-in ticket, as a phone would read it off the screen.
  r.get("/__sim/wxa-latest", () => {
    let latest: { code: string; createdAt: number } | undefined;
    for (const t of s.wxa.values()) if (!t.uid && (!latest || t.createdAt >= latest.createdAt)) latest = t;
    return { code: latest?.code ?? "" };
  });
  r.get("/__sim/wxa-confirm", confirmWxa);
  r.post("/__sim/wxa-confirm", confirmWxa);

  r.patch("/__sim/dtus/:dn", (ctx) => {
    const d = s.dtus.get(ctx.params.dn);
    if (!d) throw new HttpError(404);
    const b = ctx.json();
    const rec = d as unknown as Record<string, unknown>;
    for (const [k, v] of Object.entries(b)) {
      const field = DTU_FIELDS[k];
      if (field) rec[field] = typeof rec[field] === "number" ? Number(v) : String(v);
    }
    if (d.unet.nwid) sim.world.updateNet(d.unet.nwid, {});
    g.pushState(d);
    return { dn: d.dn };
  });

  r.get("/__sim/zt", () => ({ state: sim.zt.state, address: sim.zt.address, home: sim.zt.home, joined: sim.zt.joinedNetworks(), reachable: sim.zt.reachable() }));
  r.post("/__sim/zt/stop", async () => {
    await sim.zt.stop();
    return { state: sim.zt.state };
  });
  // How the service reaches a DTU's node: "direct", "relayed", "none" (not
  // seen) or "auto" (serial numbers ending in an even digit direct).
  r.post("/__sim/zt/peer", (ctx) => {
    const b = body(ctx);
    const dn = String(b.dn ?? "");
    const path = String(b.path ?? "");
    if (!dn || !["direct", "relayed", "none", "auto"].includes(path)) {
      send(ctx.res, 400, JSON.stringify({ error: "dn and path (direct, relayed, none, auto) expected" }), { "Content-Type": "application/json" });
      return;
    }
    sim.zt.setPeerPath(dn, path as PeerPath | "auto");
    return { dn, path: sim.zt.pathOf(dn) };
  });
  r.post("/__sim/zt/start", async (ctx) => {
    const delay = Number(body(ctx).delay_ms ?? 0) || 0;
    if (delay > 0) {
      void sim.zt.start(delay).catch((e) => console.error("[sim] zt start failed", e));
      return { state: sim.zt.state };
    }
    await sim.zt.start();
    return { state: sim.zt.state };
  });
  r.post("/__sim/zt/restart", () => {
    sim.zt.restartSoon();
    return { state: sim.zt.state };
  });

  // The region's OTA FTP service: {"on": false} stops it (an upload in
  // flight breaks off); {"on": true, "rate": N} starts it, N bytes/s per
  // transfer (0 = unlimited). GET reads the state.
  r.get("/__sim/ota-ftp", () => g.otaFtpState);
  r.post("/__sim/ota-ftp", async (ctx) => {
    const b = body(ctx);
    const on = !(b.on === false || b.on === "0" || b.on === "false");
    if (!on) await g.stopOtaFtp();
    else await g.startOtaFtp(b.rate !== undefined ? Math.max(0, Number(b.rate) || 0) : undefined);
    return g.otaFtpState;
  });

  r.post("/__sim/hmi/mute", (ctx) => {
    const b = body(ctx);
    const on = !(b.on === false || b.on === "0" || b.on === "false");
    sim.hosts.mute(String(b.dn ?? ""), on);
    return { dn: b.dn, muted: on };
  });

  r.post("/__sim/net/mute", (ctx) => {
    const b = body(ctx);
    const d = s.dtus.get(String(b.dn ?? ""));
    if (!d || !d.addr) throw new HttpError(404);
    const on = !(b.on === false || b.on === "0" || b.on === "false");
    const error = sim.netMute.set([hmiIp(d.addr), plcIp(d.addr)], on);
    return { dn: d.dn, muted: on && !error, error, addrs: sim.netMute.list() };
  });

  r.post("/__sim/plc-limit", (ctx) => {
    const one = !(body(ctx).one === false || body(ctx).one === "false");
    for (const reg of sim.regions) reg.store.plcOnePerUser = one;
    return { one };
  });

  r.post("/__sim/net/latency", async (ctx) => {
    const ms = Math.max(0, Number(body(ctx).ms ?? 0) || 0);
    const error = await sim.netDelay.set(ms);
    return { ms: sim.netDelay.ms, error };
  });

  r.get("/__sim/state", async () => {
    await sim.hosts.settled();
    return {
      region: g.name,
      sessions: s.sessions.size,
      hosts: sim.hosts.list(),
      host_errors: sim.hosts.errors,
      nets: [...s.dtus.values()]
        .filter((d) => d.unet.sts !== "idle" || d.route.sts !== "idle")
        .map((d) => ({ dn: d.dn, unet: { sts: d.unet.sts, by: d.unet.by, nwid: d.unet.nwid, ip: d.unet.ip }, route: { sts: d.route.sts, by: d.route.by, ip: d.route.ip } })),
      factory: [...s.factory.keys()],
    };
  });
}
