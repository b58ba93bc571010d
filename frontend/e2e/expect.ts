// Waiting checks on page elements: each polls until it holds or fails with
// what it saw.
import type { UiLocator as Locator } from './driver';

async function poll(check: () => Promise<{ ok: boolean; saw: unknown }>, what: string, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  let saw: unknown;
  for (;;) {
    const r = await check().catch((e: unknown) => ({ ok: false, saw: String(e) }));
    saw = r.saw;
    if (r.ok) return;
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(saw)}`);
    await new Promise((res) => setTimeout(res, 150));
  }
}

export const hasText = (l: Locator, want: string | RegExp) =>
  poll(
    async () => {
      const t = ((await l.textContent({ timeout: 1000 })) ?? '').trim();
      return { ok: typeof want === 'string' ? t === want : want.test(t), saw: t };
    },
    `text ${String(want)}`,
  );

export const hasValue = (l: Locator, want: string) =>
  poll(async () => {
    const v = await l.inputValue({ timeout: 1000 });
    return { ok: v === want, saw: v };
  }, `value ${want}`);

export const hasCount = (l: Locator, want: number) =>
  poll(async () => {
    const n = await l.count();
    return { ok: n === want, saw: n };
  }, `count ${want}`);

export const isDisabled = (l: Locator) =>
  poll(async () => {
    const d = await l.isDisabled({ timeout: 1000 });
    return { ok: d, saw: d ? 'disabled' : 'enabled' };
  }, 'disabled');

export const isVisible = (l: Locator) =>
  poll(async () => {
    const v = await l.isVisible();
    return { ok: v, saw: v ? 'visible' : 'hidden' };
  }, 'visible');
