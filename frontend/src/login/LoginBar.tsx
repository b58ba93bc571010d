// The sign-in page's own title bar: the window's drag region, with the
// language selector (global edition) and the window buttons.
import { useState } from 'react';

import { env, isGlobalEdition } from '../runtime';
import Logo from '../components/Logo';
import LangSelect from '../lang';
import WindowButtons, { isOnControl, startDrag, toggleMaximise } from '../frame/WindowButtons';

export default function LoginBar() {
  const [maximised, setMaximised] = useState(false);
  const toggle = () => setMaximised((m) => toggleMaximise(m));
  return (
    <div
      className="cx-login-bar"
      onMouseDown={startDrag}
      onDoubleClick={(e) => {
        if (!isOnControl(e)) toggle();
      }}
    >
      <div className="cx-brand">
        <Logo height={16} />
        <span className="cx-app-name">{env.APP_NAME}</span>
      </div>
      <div className="cx-tools">
        {isGlobalEdition() && <LangSelect />}
        <WindowButtons maximised={maximised} onToggle={toggle} />
      </div>
    </div>
  );
}
