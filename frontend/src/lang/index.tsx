// The language selector of the global edition's title bars: shown when the
// edition offers two languages or more; a choice rebuilds the UI in place.
import { useEffect, useState } from 'react';
import { Dropdown } from 'antd';

import CustomIcon from '../components/CustomIcon';
import { useLangCtx } from '../frame/contexts';
import { getAppLang, getAppLangs, parseLangs, switchLanguage } from './data';
import type { LangEntry } from './type';

export default function LangSelect() {
  const [, setLangKey] = useLangCtx();
  const [langs, setLangs] = useState<LangEntry[]>([]);
  const [code, setCode] = useState('');

  useEffect(() => {
    void Promise.all([getAppLang(), getAppLangs()]).then(([c, l]) => {
      setCode(c);
      setLangs(parseLangs(l));
    });
  }, []);

  if (langs.length < 2) return null;
  const current = langs.find((l) => l.code === code);
  return (
    <span className="cx-lang" data-no-drag>
      <CustomIcon type="icon-lang" style={{ fontSize: 18 }} />
      <Dropdown
        trigger={['click', 'hover']}
        menu={{
          selectable: true,
          selectedKeys: [code],
          items: langs.map((l) => ({ key: l.code, label: l.label })),
          onClick: async ({ key }) => {
            const now = await switchLanguage(key);
            setCode(now);
            setLangKey(Math.random().toString(36).slice(2));
          },
        }}
      >
        <span className="cx-lang-trigger">
          {current?.label ?? code}
          <CustomIcon type="icon-down" />
        </span>
      </Dropdown>
    </span>
  );
}
