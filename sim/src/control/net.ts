// The ways to the DTUs: the ZeroTier service up or down and its paths to
// the DTUs' nodes, HMI hosts frozen, DTU addresses muted or slowed.
import { HttpError, send, type Router } from "../http.ts";
import type { Region } from "../cxs/server.ts";
import type { Sim } from "../sim.ts";
import { hmiIp, plcIp } from "../world.ts";
import type { PeerPath } from "../zt/service.ts";
import { body } from "./common.ts";

export function registerNetControl(r: Router, g: Region, sim: Sim) {
  const s = g.store;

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

  r.post("/__sim/net/latency", async (ctx) => {
    const ms = Math.max(0, Number(body(ctx).ms ?? 0) || 0);
    const error = await sim.netDelay.set(ms);
    return { ms: sim.netDelay.ms, error };
  });
}
