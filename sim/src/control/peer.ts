// The region as the far end of the client's proxy: a recording server for
// bodies, a large download of known bytes, a page of the server's own.
import crypto from 'node:crypto';
import { send, type Router } from '../http.ts';
import type { Region } from '../cxs/server.ts';

export function registerPeerControl(r: Router, g: Region) {
  // A recording server for bodies sent through the client's proxy: what
  // arrived (size, SHA-256, the framing it came with), kept for the test.
  r.post('/__sim/echo', (ctx) => {
    const rec = {
      size: ctx.body.length,
      sha256: crypto.createHash('sha256').update(ctx.body).digest('hex'),
      content_length: ctx.req.headers['content-length'] ?? '',
      chunked: /chunked/i.test(String(ctx.req.headers['transfer-encoding'] ?? '')),
      content_type: ctx.req.headers['content-type'] ?? '',
      forwarded_proto: ctx.req.headers['x-forwarded-proto'] ?? '',
      forwarded_host: ctx.req.headers['x-forwarded-host'] ?? '',
      // Whether the body came to this server over TLS.
      tls: (ctx.req.socket as import('node:tls').TLSSocket).encrypted === true,
    };
    g.lastEcho = rec;
    return rec;
  });

  r.get('/__sim/echo', () => g.lastEcho ?? {});

  // A large answer of known bytes (byte i is (i * 7 + seed) mod 251),
  // written in pieces as a server streams a download.
  r.get('/__sim/blob', (ctx) => {
    const size = Math.min(Number(ctx.query.get('size') ?? 0) || 0, 64 * 1024 * 1024);
    const seed = Number(ctx.query.get('seed') ?? 0) || 0;
    ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(size) });
    let off = 0;
    const piece = () => {
      while (off < size) {
        const n = Math.min(256 * 1024, size - off);
        const b = Buffer.alloc(n);
        for (let i = 0; i < n; i++) b[i] = ((off + i) * 7 + seed) % 251;
        off += n;
        if (!ctx.res.write(b)) {
          ctx.res.once('drain', piece);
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
  r.get('/__sim/html', (ctx) => {
    const mark = String(ctx.query.get('mark') ?? 'server-page').replace(/[^\w-]/g, '');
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
    send(ctx.res, 200, page, { 'Content-Type': 'text/html; charset=utf-8', 'Set-Cookie': `${mark}=1; Path=/` });
  });
}
