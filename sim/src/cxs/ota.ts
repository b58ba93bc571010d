// Dispatch rounds: each DTU of a round fetches the file from the server's FTP
// service and verifies it, and reports both results some seconds apart.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import type { Dtu, OtaFile, OtaResult, Round } from './store.ts';
import type { Region } from './server.ts';

export class OtaRounds {
  private timers = new Set<NodeJS.Timeout>();

  constructor(private g: Region) {}

  dispatch(f: OtaFile, dtus: Dtu[]): Round {
    const round: Round = {
      rid: this.g.store.nextId('rid'),
      createdAt: new Date(),
      results: dtus.map((d) => ({ xid: d.xid, dn: d.dn, name: d.name, acks: null, done: null })),
    };
    f.rounds.push(round);
    const t = this.g.store.timing;
    round.results.forEach((res, i) => {
      const d = dtus[i];
      if (d.ota.silent) return;
      // Spread the reports so that a round visibly fills in over time.
      this.later(t.otaDownloadMs * (0.6 + 0.25 * i), () => this.download(f, d, res));
    });
    return round;
  }

  private download(f: OtaFile, d: Dtu, res: OtaResult) {
    let code = d.ota.download ?? '';
    if (!code && (d.iotSts !== 1 || d.dnetSts !== 'work')) code = 'NG_FTP_CONN';
    if (!code) code = this.check(f);
    res.acks = { download: code };
    if (code) {
      res.done = false;
      return;
    }
    this.later(this.g.store.timing.otaVerifyMs, () => {
      const v = d.ota.verify ?? '';
      res.acks = { download: '', verify: v || 'OTA_UPDATE_SUCCESS' };
      res.done = !v;
    });
  }

  /** What the DTU finds on the FTP service: the file must still be there and unchanged. */
  private check(f: OtaFile): string {
    let data: Buffer;
    try {
      data = fs.readFileSync(path.join(this.g.otaFtp.root, f.storage));
    } catch {
      return 'NG_FTP_GET';
    }
    if (data.length !== f.size) return 'NG_OTA_SIZE';
    if (crypto.createHash('md5').update(data).digest('hex') !== f.md5) return 'NG_OTA_HASH';
    return '';
  }

  private later(ms: number, fn: () => void) {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
  }

  stop() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }
}
