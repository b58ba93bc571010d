// Loads the start-up data, then draws the UI.
import React from 'react';
import ReactDOM from 'react-dom/client';

import { uiLog, bridge, env } from './runtime';
import Root from './frame/Root';
import { loadAppData } from './startup/appData';
import { returnFocusFromDialogs } from './ui/focusReturn';
import { applyPalette } from './ui/palette';
import './frame/frame.css';

// The moment the first drawn UI reached the screen (a frame after the first
// commit into the root), as wall-clock time, for the start-up benchmark.
function reportFirstPaint(root: HTMLElement) {
  const painted = () => requestAnimationFrame(() => setTimeout(() => uiLog.info('ui painted', { at: Date.now() })));
  if (root.childElementCount > 0) return painted();
  const watch = new MutationObserver(() => {
    if (root.childElementCount === 0) return;
    watch.disconnect();
    painted();
  });
  watch.observe(root, { childList: true });
}

async function main() {
  const start = await loadAppData();
  uiLog.info('ui started', { bridge: bridge().kind, version: env.APP_VERSION, signedIn: !!start.data.user });
  applyPalette();
  returnFocusFromDialogs();
  const root = document.getElementById('root')!;
  reportFirstPaint(root);
  ReactDOM.createRoot(root).render(
    <React.StrictMode>
      <Root start={start} />
    </React.StrictMode>,
  );
}

void main();
