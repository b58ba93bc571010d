// What the frame offers every page.
import { createContext, useContext } from 'react';

import type { CxsAddr } from '../runtime';
import type { Scale } from './canvas';

export const CxsCtx = createContext<{ cxsAddr: CxsAddr | null }>({ cxsAddr: null });
export const ScaleCtx = createContext<Scale>({ x: 1, y: 1 });
export const LangCtx = createContext<[string, (key: string) => void]>(['', () => undefined]);

export interface Auth {
  admin: boolean;
  user: boolean;
}
export const AuthCtx = createContext<Auth>({ admin: false, user: false });

// The window's maximise flag of the frame and its toggle.
export const MaxCtx = createContext<{ maximised: boolean; toggle: () => void }>({
  maximised: false,
  toggle: () => undefined,
});

// The element dialogs and pop-ups are placed in, so that they scale with
// the canvas.
export const CanvasCtx = createContext<HTMLElement | null>(null);

export const useCxsCtx = () => useContext(CxsCtx);
export const useScaleCtx = () => useContext(ScaleCtx);
export const useLangCtx = () => useContext(LangCtx);
export const useAuth = () => useContext(AuthCtx);
