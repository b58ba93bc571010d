// The window's own title bar (the window has no system decoration): the drag
// region with the logo and the program's name, and on the right the given
// tools followed by the window buttons. A double click on a free spot
// maximises or restores the window.
import type { ReactNode } from 'react';

import { env } from '../runtime';
import Logo from '../components/Logo';
import WindowButtons, { isOnControl, startDrag } from './WindowButtons';

export interface TitleBarProps {
  className: string;
  maximised: boolean;
  onToggle: () => void;
  children?: ReactNode;
}

export default function TitleBar({ className, maximised, onToggle, children }: TitleBarProps) {
  return (
    <div
      className={className}
      onMouseDown={startDrag}
      onDoubleClick={(e) => {
        if (!isOnControl(e)) onToggle();
      }}
    >
      <div className="cx-brand">
        <Logo height={16} />
        <span className="cx-app-name">{env.APP_NAME}</span>
      </div>
      <div className="cx-tools">
        {children}
        <WindowButtons maximised={maximised} onToggle={onToggle} />
      </div>
    </div>
  );
}
