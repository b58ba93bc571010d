// The whole UI: language and component-library settings, the remount key
// of a language switch, and the routes inside the layout.
import { useState, useSyncExternalStore } from 'react';
import { ConfigProvider } from 'antd';
import { RawIntlProvider } from 'react-intl';
import { HashRouter, Route, Routes } from 'react-router-dom';

import { currentTable, subscribeTable } from '../locales';
import { PALETTE } from '../ui/palette';
import type { StartResult } from '../startup/appData';
import { LangCtx } from './contexts';
import Layout from './Layout';
import { screenRoutes } from './routes';

export const THEME = {
  token: {
    colorPrimary: PALETTE.primary,
    colorPrimaryHover: PALETTE.primaryHover,
    colorLink: PALETTE.link,
    colorLinkHover: PALETTE.linkHover,
    colorError: PALETTE.red,
    colorSuccess: PALETTE.green,
    colorWarning: PALETTE.orange,
    // The light backgrounds of tags and alerts stay the toolkit's own: the
    // ones it would derive from the darker text colours are grey.
    colorSuccessBg: '#f6ffed',
    colorSuccessBorder: '#b7eb8f',
    colorWarningBg: '#fffbe6',
    colorWarningBorder: '#ffe58f',
    colorErrorBg: '#fff2f0',
    colorErrorBorder: '#ffccc7',
    colorTextDescription: PALETTE.description,
    borderRadius: 4,
    fontFamily:
      "'Inter', 'Segoe UI', 'PingFang SC', 'Hiragino Sans GB', 'Microsoft YaHei', 'Noto Sans CJK SC', 'WenQuanYi Micro Hei', sans-serif",
  },
};

export default function Root({ start }: { start: StartResult }) {
  const table = useSyncExternalStore(subscribeTable, currentTable);
  const [langKey, setLangKey] = useState('ui');
  return (
    <ConfigProvider locale={table.antd} theme={THEME}>
      <RawIntlProvider value={table.intl}>
        <LangCtx.Provider value={[langKey, setLangKey]}>
          <HashRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
            <Routes>
              <Route element={<Layout start={start} />}>{screenRoutes()}</Route>
            </Routes>
          </HashRouter>
        </LangCtx.Provider>
      </RawIntlProvider>
    </ConfigProvider>
  );
}
