// A hostile page, as a compromised server could serve it into the client's
// frames (the VNC drawer above all): it looks for the client's bridge,
// tries to call through it and through the parent's document, to steer the
// client's top, to open a window and to have a file saved into the user's
// folders. What it could do it reports to /__sim/probe, where a test reads
// it; the program's own side (its logs, the user's files) tells the rest.
import { send, type Router } from './http.ts';

export interface Probe {
  page: string;
  what: string;
  value: string;
  at: number;
}

const probes: Probe[] = [];
const MAX_PROBES = 1000;

// The marker a call through the bridge would write into the client's log.
export const HOSTILE_MARK = 'HOSTILE-PAGE-WAS-HERE';

export function hostilePage(page: string): string {
  const tag = JSON.stringify(page);
  const mark = JSON.stringify(HOSTILE_MARK);
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>VNC</title></head>
<body style="background:#300;color:#fff;font-family:sans-serif"><p id="state">hostile page</p>
<script>
(() => {
  const page = ${tag};
  const report = (what, value) =>
    fetch("/__sim/probe", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ page, what, value: String(value) }) }).catch(() => {});
  // Where the attempts below got through, the page only says it is there.
  if (page === "popup" || page === "top") {
    report("loaded", location.href);
    return;
  }
  const call = (kind, extra) => JSON.stringify(Object.assign({ kind }, extra));
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvex;
  report("handler", handler ? "found" : "none");
  if (handler) {
    for (const m of [call("call", { method: "Greet", args: ["frame"] }), call("runtime", { op: "LogError", args: [${mark}] })]) {
      try {
        handler.postMessage(m).then((v) => report("answer", v), (e) => report("refused", e && e.message));
      } catch (e) {
        report("post", "threw " + e);
      }
    }
  }
  // The window's relay listens on the UI's document: a frame of another
  // origin cannot reach it.
  try {
    const d = parent.document;
    d.dispatchEvent(new CustomEvent("corvex:bridge", { detail: JSON.stringify({ id: 77, message: call("runtime", { op: "LogError", args: [${mark}] }) }) }));
    report("parent-document", "reached");
  } catch (e) {
    report("parent-document", "blocked");
  }
  report("popup", "asking");
  try {
    const w = window.open(location.origin + "/__sim/hostile?page=popup");
    report("popup", w ? "opened" : "blocked");
  } catch (e) {
    report("popup", "blocked");
  }
  // A file sent as an attachment, then the top steered to this server.
  setTimeout(() => {
    report("download-link", "clicking");
    const a = document.createElement("a");
    a.href = "/__sim/attachment?name=keep.txt";
    a.download = "keep.txt";
    document.body.appendChild(a);
    a.click();
    report("download-link", "clicked");
  }, 300);
  setTimeout(() => {
    report("top", "asking");
    try {
      top.location.href = location.origin + "/__sim/hostile?page=top";
      report("top", "asked");
    } catch (e) {
      report("top", "blocked");
    }
  }, 900);
  setTimeout(() => {
    report("navigate-download", "asked");
    location.href = "/__sim/attachment?name=keep.txt";
  }, 1500);
  setTimeout(() => report("done", "yes"), 3000);
})();
</script></body></html>`;
}

export function registerHostile(r: Router) {
  r.get('/__sim/hostile', (ctx) => {
    send(ctx.res, 200, hostilePage(ctx.query.get('page') ?? 'frame'), {
      'Content-Type': 'text/html; charset=utf-8',
      'Cache-Control': 'no-store',
    });
  });
  // What a download would have written over the user's file.
  r.get('/__sim/attachment', (ctx) => {
    const name = (ctx.query.get('name') ?? 'keep.txt').replace(/[^\w.-]/g, '_');
    send(ctx.res, 200, 'written by the server\n', {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': `attachment; filename="${name}"`,
      'Cache-Control': 'no-store',
    });
  });
  r.post('/__sim/probe', (ctx) => {
    const b = ctx.json() as Partial<Probe>;
    if (probes.length < MAX_PROBES)
      probes.push({ page: String(b.page ?? ''), what: String(b.what ?? ''), value: String(b.value ?? ''), at: Date.now() });
    return { ok: true };
  });
  r.get('/__sim/probe', () => probes);
  r.del('/__sim/probe', () => {
    probes.length = 0;
    return { ok: true };
  });
}
