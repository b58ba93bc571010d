import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { applyLanguage } from '../../../locales';
import { mount, settle, typeInto, type Mounted } from '../../../test/dom';
import { installBackEnd, installServer, type FakeReply } from '../../../test/fakes';
import { toast } from '../../../ui/feedback';
import GroupDialog from './GroupDialog';

beforeAll(() => applyLanguage('zh-CN'));

let mounted: Mounted | undefined;
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function save(name: string, reply: FakeReply) {
  installBackEnd();
  const seen = installServer((r) => (r.method === 'POST' ? reply : { body: [] }));
  const said: string[] = [];
  vi.spyOn(toast, 'error').mockImplementation((text) => void said.push(String(text)));
  vi.spyOn(toast, 'success').mockImplementation((text) => void said.push(String(text)));
  mounted = await mount(<GroupDialog onClose={() => undefined} onSaved={() => undefined} />);
  await typeInto(document.querySelector<HTMLInputElement>('.cx-group-dialog input')!, name);
  await act(async () => document.querySelector<HTMLButtonElement>('.cx-group-dialog .ant-btn-primary')!.click());
  await settle(50);
  return { sent: seen.filter((r) => r.method === 'POST').length, said };
}

describe('the group dialog', { timeout: 30_000 }, () => {
  it.each([
    // name, server reply, requests sent, what the user is told
    ['a blank-only name', '   ', { body: { ok: true } }, 0, []],
    ['a refusal without a code', 'Hall 3', { body: { ok: false } }, 1, ['添加失败']],
    ['a known code', 'Hall 3', { body: { ok: false, result: 'NG_DUP' } }, 1, ['名称重复']],
    ['an HTTP error the request layer reports', 'Hall 3', { status: 500 }, 1, ['系统错误: 系统错误，请稍后重试或联系管理员，谢谢！']],
  ])('for %s', async (_, name, reply, sent, said) => {
    expect(await save(name, reply as FakeReply)).toEqual({ sent, said });
  });
});
