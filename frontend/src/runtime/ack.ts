// Bound-method calls whose bridge failure (a method not offered by this
// back end, no back end at all) comes back as an Ack error like any other,
// so that screens show it instead of failing.
import type { Ack } from './methods';

export async function safeAck<T>(call: () => Promise<Ack<T> | null | undefined>): Promise<Ack<T>> {
  try {
    const a = await call();
    if (a && typeof a === 'object' && 'err' in a) return { data: a.data ?? null, err: String(a.err ?? '') };
    return { data: null, err: 'NG_NO_ANSWER' };
  } catch (e) {
    return { data: null, err: e instanceof Error ? e.message : String(e) };
  }
}

export async function safeText(call: () => Promise<string>, fallback: string): Promise<string> {
  try {
    const v = await call();
    return typeof v === 'string' ? v : fallback;
  } catch {
    return fallback;
  }
}
