// The download and the replacement of the program, through the back end.
import { msg, tm } from '../locales';
import type { CodeTexts } from '../request/notify';
import { appBridge, safeAck } from '../runtime';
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

// The back end's refusals of a release, in the user's language; any other
// error is shown as it comes.
export const PULL_ERRORS: CodeTexts = {
  NG_APP_SIGN: msg('sG4nRv', '更新已被拒绝：该版本不是厂商签名的正式版本，或比当前版本更旧。未安装任何内容。'),
  NG_APP_SIZE: msg('zB7kLq', '更新下载超出允许的大小，已停止。'),
  NG_APP_TIME_OUT: msg('Tm2wXe', '更新下载超出允许的时间，已停止，请重试。'),
};

export function pullErrorText(code: string): string {
  return Object.hasOwn(PULL_ERRORS, code) ? tm(PULL_ERRORS[code]) : code;
}
