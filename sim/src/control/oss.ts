// The object storage's switches: single objects that misbehave on download
// (faults.ts, OssObjectFault). Served by every regional server and by the
// control port of the storage run alone (peer.ts).
import { sendJson, type Router } from '../http.ts';
import { OSS_OBJECT_FAULTS, type Faults, type OssObjectFault } from '../faults.ts';

export function registerOssControl(r: Router, faults: Faults) {
  r.get('/__sim/oss/faults', () => faults.ossObjects);
  // {"<key>": "<fault>", ...} replaces the list; "" or null for a key clears it.
  r.post('/__sim/oss/faults', (ctx) => {
    const next: Record<string, OssObjectFault> = {};
    for (const [key, kind] of Object.entries(ctx.json())) {
      if (kind === '' || kind === null) continue;
      if (!OSS_OBJECT_FAULTS.includes(kind as OssObjectFault)) {
        sendJson(ctx, { error: `${key}: one of ${OSS_OBJECT_FAULTS.join(', ')} expected` }, 400);
        return;
      }
      next[key] = kind as OssObjectFault;
    }
    faults.ossObjects = next;
    return next;
  });
  r.del('/__sim/oss/faults', () => {
    faults.ossObjects = {};
    return {};
  });
}
