// The sign-in page's own title bar: the window's drag region, with the
// language selector (global edition) and the window buttons.
import { useState } from 'react';

import { isGlobalEdition } from '../runtime';
import LangSelect from '../lang';
import TitleBar from '../frame/TitleBar';
import { toggleMaximise } from '../frame/WindowButtons';

export default function LoginBar() {
  const [maximised, setMaximised] = useState(false);
  const toggle = () => setMaximised((m) => toggleMaximise(m));
  return (
    <TitleBar className="cx-login-bar" maximised={maximised} onToggle={toggle}>
      {isGlobalEdition() && <LangSelect />}
    </TitleBar>
  );
}
