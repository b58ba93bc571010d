// Loads the start-up data, then draws the UI.
import React from 'react';
import ReactDOM from 'react-dom/client';

import { uiLog, bridge, env } from './runtime';
import Root from './frame/Root';
import { loadAppData } from './startup/appData';
import './frame/frame.css';

async function main() {
  const start = await loadAppData();
  uiLog.info('ui started', { bridge: bridge().kind, version: env.APP_VERSION, signedIn: !!start.data.user });
  ReactDOM.createRoot(document.getElementById('root')!).render(
    <React.StrictMode>
      <Root start={start} />
    </React.StrictMode>,
  );
}

void main();
