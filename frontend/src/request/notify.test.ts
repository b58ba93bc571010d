import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { applyLanguage } from '../locales';
import { toast } from '../ui/feedback';
import { notifyAck, notifyResult } from './notify';

let shown: string[];
beforeAll(() => applyLanguage('en-US'));
beforeEach(() => {
  shown = [];
  vi.spyOn(toast, 'success').mockImplementation((t) => void shown.push(`ok:${t}`));
  vi.spyOn(toast, 'error').mockImplementation((t) => void shown.push(`err:${t}`));
});
afterEach(() => vi.restoreAllMocks());

describe('notifyResult', () => {
  it.each([
    [{ ok: true }, true, ['ok:Operation successful']],
    [{ ok: false, result: 'NG_DUP' }, false, ['err:NG_DUP']],
    [{ ok: false, result: 'NG_OTHER' }, false, ['err:NG_OTHER']],
    [{ ok: false }, false, []],
    [undefined, false, []],
  ])('%o', (reply, answer, toasts) => {
    expect(notifyResult(reply as never)).toBe(answer);
    expect(shown).toEqual(toasts);
  });

  it('shows the text of a code the screen knows', () => {
    expect(notifyResult({ ok: false, result: 'NG_DUP' }, { NG_DUP: { id: 'r0/TUu', defaultMessage: '确定' } })).toBe(false);
    expect(shown).toEqual(['err:Confirm ']);
  });
});

describe('notifyAck', () => {
  it.each([
    [{ data: 'a1b2', err: '' }, 'a1b2', ['ok:Operation successful']],
    [{ data: null, err: '' }, true, ['ok:Operation successful']],
    [{ data: '', err: '' }, true, ['ok:Operation successful']],
    [{ data: null, err: 'NG_PARAM' }, false, ['err:NG_PARAM']],
  ])('%o', (ack, answer, toasts) => {
    expect(notifyAck(ack)).toBe(answer);
    expect(shown).toEqual(toasts);
  });
});
