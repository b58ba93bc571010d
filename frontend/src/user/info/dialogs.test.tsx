import { afterEach, describe, expect, it } from 'vitest';

import { applyLanguage } from '../../locales';
import { installBackEnd } from '../../test/fakes';
import { mount, settle, typeInto } from '../../test/dom';
import NameDialog from './name';
import PwdDialog from './Pwd';
import WipeDialog from './Wipe';

const inputs = () => [...document.body.querySelectorAll<HTMLInputElement>('.ant-modal input')];

afterEach(() => {
  document.body.innerHTML = '';
  applyLanguage('zh-CN');
});

describe('account dialogs', () => {
  it.each([
    ['name', (open: boolean) => <NameDialog open={open} name="Ada" />, ['Ada']],
    ['password', (open: boolean) => <PwdDialog open={open} />, ['', '']],
    ['cancellation', (open: boolean) => <WipeDialog open={open} />, ['']],
  ])(
    'the %s dialog reopens fresh, without what was typed last time',
    async (_, dialog, fresh) => {
      installBackEnd();
      const m = await mount(dialog(true));
      await settle();
      expect(inputs().map((i) => i.value)).toEqual(fresh);
      for (const i of inputs()) await typeInto(i, 'typed before');
      expect(inputs().every((i) => i.value === 'typed before')).toBe(true);

      await m.rerender(dialog(false));
      await settle(50);
      await m.rerender(dialog(true));
      await settle();
      expect(inputs().map((i) => i.value)).toEqual(fresh);
      await m.unmount();
    },
    60_000,
  );

  it.each([
    ['en-US', ['canceled Irreversible', 'below: Confirm account cancellation']],
    ['tr-TR', ['işlem geri alınamaz', 'yazın: Hesap']],
    ['zh-CN', ['账号一旦注销成功不可恢复，您将', '请在下方输入:确认注销账号']],
  ])(
    'the cancellation notice in %s keeps its pieces apart as the language writes them',
    async (lang, pieces) => {
      installBackEnd();
      applyLanguage(lang);
      const m = await mount(<WipeDialog open />);
      await settle();
      const text = document.body.querySelector('.cx-wipe')?.textContent ?? '';
      for (const p of pieces) expect(text).toContain(p);
      await m.unmount();
    },
    60_000,
  );
});
