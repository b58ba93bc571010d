import React from 'react';
import ReactDOM from 'react-dom/client';
import { ConfigProvider } from 'antd';
import { IntlProvider } from 'react-intl';
import dayjs from 'dayjs';
import { HashRouter, Route, Routes } from 'react-router-dom';

import Frame from './frame/Frame';
import Home from './home';

dayjs.locale('en');

ReactDOM.createRoot(document.getElementById('root')!).render(
  <React.StrictMode>
    <ConfigProvider theme={{ token: { colorPrimary: '#1a64b6' } }}>
      <IntlProvider locale="en-US" defaultLocale="en-US" messages={{}}>
        <HashRouter>
          <Routes>
            <Route element={<Frame />}>
              <Route path="*" element={<Home />} />
            </Route>
          </Routes>
        </HashRouter>
      </IntlProvider>
    </ConfigProvider>
  </React.StrictMode>,
);
