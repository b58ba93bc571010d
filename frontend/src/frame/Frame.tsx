// The frame around every page: a title bar that is the frameless window's
// drag region and carries the window buttons, and the content below it.
import { useState } from 'react';
import { Outlet } from 'react-router-dom';

import { env, Shell } from '../runtime';
import './frame.css';

export default function Frame() {
  const [maximised, setMaximised] = useState(false);

  const toggle = () => {
    if (maximised) void Shell.WindowUnmaximise();
    else void Shell.WindowMaximise();
    setMaximised(!maximised);
  };

  return (
    <div className="cx-frame">
      <div
        className="cx-titlebar"
        onMouseDown={(e) => {
          if (e.button === 0 && e.detail === 1 && !(e.target as HTMLElement).closest('button')) Shell.WindowStartDrag();
        }}
        onDoubleClick={(e) => {
          if (!(e.target as HTMLElement).closest('button')) toggle();
        }}
      >
        <span className="cx-app-name">{env.APP_NAME}</span>
        <span className="cx-window-buttons">
          <button aria-label="minimise" onClick={() => void Shell.WindowMinimise()}>
            &#x2014;
          </button>
          <button aria-label={maximised ? 'restore' : 'maximise'} onClick={toggle}>
            {maximised ? '\u2750' : '\u2610'}
          </button>
          <button aria-label="close" onClick={() => void Shell.Quit()}>
            &#x2715;
          </button>
        </span>
      </div>
      <div className="cx-content">
        <Outlet />
      </div>
    </div>
  );
}
