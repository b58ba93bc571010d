// The download and the replacement of the program, through the back end.
import { appBridge, safeAck } from '../startup/bridge';
import type { PullProgress } from './type';

export const pullApp = (name: string) => safeAck(() => appBridge.pullApp(name));
export const updateApp = () => safeAck(appBridge.updateApp);

// The whole percentage of a download; a finished download (100) and an
// empty one count as none, so that the layer goes away.
export function percentOf(p: unknown): number {
  if (!Array.isArray(p) || p.length < 2) return 0;
  const [received, total] = p as PullProgress;
  if (!(typeof received === 'number' && typeof total === 'number') || total <= 0) return 0;
  const pct = Math.round((received / total) * 100);
  return pct === 100 ? 0 : pct;
}
