// What the link-quality panel tells of an address from the watch's samples
// of the last ten minutes: the spread of its round trips, how many requests
// went unanswered, and when it was unreachable.
import type { RttSample } from '../../../runtime/methods';

export const SPAN_SECONDS = 600;

export interface Outage {
  start: number; // Unix seconds of the first unanswered measurement
  end: number | null; // of the next answered one; null while it lasts
  seconds: number;
}

export interface LinkStats {
  min: number | null;
  median: number | null;
  max: number | null;
  lossPercent: number | null; // null without any request
  outages: Outage[];
}

export function linkStats(samples: RttSample[], now: number): LinkStats {
  const times = samples
    .filter((s) => s[1] >= 0)
    .map((s) => s[1])
    .sort((a, b) => a - b);
  const sent = samples.reduce((n, s) => n + s[2], 0);
  const received = samples.reduce((n, s) => n + s[3], 0);
  const mid = times.length >> 1;
  const median = times.length === 0 ? null : times.length % 2 ? times[mid] : Math.round((times[mid - 1] + times[mid]) / 2);
  const outages: Outage[] = [];
  let open: number | null = null;
  for (const [at, ms] of samples) {
    if (ms < 0 && open === null) open = at;
    if (ms >= 0 && open !== null) {
      outages.push({ start: open, end: at, seconds: at - open });
      open = null;
    }
  }
  if (open !== null) outages.push({ start: open, end: null, seconds: now - open });
  return {
    min: times.length ? times[0] : null,
    median,
    max: times.length ? times[times.length - 1] : null,
    lossPercent: sent > 0 ? Math.round(((sent - received) * 1000) / sent) / 10 : null,
    outages,
  };
}

// The sparkline's points in a box of width x height: time runs left to right
// over the last ten minutes, the round trip upwards from the bottom; an
// unanswered measurement is a mark on the bottom line.
export function sparkline(samples: RttSample[], now: number, width: number, height: number) {
  const from = now - SPAN_SECONDS;
  // A quarter of headroom: the highest time is not glued to the edge.
  const top = Math.max(1, ...samples.map((s) => s[1])) * 1.25;
  const x = (at: number) => Math.round(((at - from) / SPAN_SECONDS) * width * 10) / 10;
  const y = (ms: number) => Math.round((height - (ms / top) * (height - 2) - 1) * 10) / 10;
  const answered = samples.filter((s) => s[1] >= 0 && s[0] > from);
  return {
    line: answered.map((s) => `${x(s[0])},${y(s[1])}`).join(' '),
    lost: samples.filter((s) => s[1] < 0 && s[0] > from).map((s) => x(s[0])),
  };
}

// A length as minutes and seconds ("2:05").
export function lengthText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
