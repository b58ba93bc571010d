// The browser's own context menu. It lives on the scaled canvas, so it is
// placed at the pointer's window coordinates divided by the scale; any
// click elsewhere hides it.
import { useEffect, useState, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';

import { useScaleCtx } from '../../../frame/contexts';

export interface MenuItem {
  key: string;
  label: string;
  enabled: boolean;
  run: () => void;
}

type At = { x: number; y: number };

// Where the menu shows (null while hidden), the handler that opens it at
// the pointer, and the one that hides it.
export function useMenuAt(): [At | null, (e: MouseEvent) => void, () => void] {
  const scale = useScaleCtx();
  const [at, setAt] = useState<At | null>(null);
  useEffect(() => {
    if (!at) return;
    const hide = () => setAt(null);
    window.addEventListener('click', hide);
    return () => window.removeEventListener('click', hide);
  }, [at]);
  const open = (e: MouseEvent) => {
    e.preventDefault();
    setAt({ x: e.clientX / scale.x, y: e.clientY / scale.y });
  };
  return [at, open, () => setAt(null)];
}

export default function FtpMenu({ at, items, onHide }: { at: At; items: MenuItem[]; onHide: () => void }) {
  const canvas = document.querySelector('.cx-canvas') ?? document.body;
  return createPortal(
    <ul className="cx-ftp-menu" role="menu" style={{ left: at.x, top: at.y }}>
      {items.map((it) => (
        <li
          key={it.key}
          role="menuitem"
          className={it.enabled ? 'cx-ftp-menu-item' : 'cx-ftp-menu-item cx-ftp-menu-off'}
          aria-disabled={!it.enabled}
          data-key={it.key}
          onClick={(e) => {
            e.stopPropagation();
            if (!it.enabled) return;
            onHide();
            it.run();
          }}
        >
          {it.label}
        </li>
      ))}
    </ul>,
    canvas,
  );
}
