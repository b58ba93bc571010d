// The shell's runtime operations: window, clipboard, system browser, log.
// In the window they are the shell's; in a browser the browser is the
// window, so geometry, reload and clipboard are the browser's own, while
// logging and quitting still reach the back end when there is one.
import { bridge } from './core';

export interface Size {
  w: number;
  h: number;
}

const inWindow = () => bridge().kind === 'window';
const op = (name: string, ...args: unknown[]) => bridge().runtime(name, args);

export async function WindowMinimise(): Promise<void> {
  if (inWindow()) await op('WindowMinimise');
}
export async function WindowMaximise(): Promise<void> {
  if (inWindow()) await op('WindowMaximise');
}
export async function WindowUnmaximise(): Promise<void> {
  if (inWindow()) await op('WindowUnmaximise');
}
export async function WindowToggleMaximise(): Promise<void> {
  if (inWindow()) await op('WindowToggleMaximise');
}
export async function WindowIsMaximised(): Promise<boolean> {
  return inWindow() ? Boolean(await op('WindowIsMaximised')) : false;
}
export async function WindowIsMinimised(): Promise<boolean> {
  return inWindow() ? Boolean(await op('WindowIsMinimised')) : document.visibilityState === 'hidden';
}
// A desktop notice while the user looks at another window (the window's
// own choice: none while it has the focus); its click brings the window
// back and sends "window:notice". The browser gets none.
export async function Notify(title: string, body: string, open: string): Promise<boolean> {
  return inWindow() ? Boolean(await op('Notify', title, body, open)) : false;
}
export async function WindowGetSize(): Promise<Size> {
  if (inWindow()) return (await op('WindowGetSize')) as Size;
  return { w: window.innerWidth, h: window.innerHeight };
}
export async function WindowSetSize(w: number, h: number): Promise<void> {
  if (inWindow()) await op('WindowSetSize', Math.round(w), Math.round(h));
}
export function WindowReload(): void {
  if (inWindow()) void op('WindowReload');
  else window.location.reload();
}
// Lets the user move the frameless window by dragging the page's title bar
// (call it from a primary-button mousedown).
export function WindowStartDrag(): void {
  if (inWindow()) void op('WindowStartDrag');
}
// Closes the application the way the window's close does.
export async function Quit(): Promise<void> {
  const b = bridge();
  if (b.kind === 'browser') window.close();
  else await op('Quit');
}

export async function ClipboardGetText(): Promise<string> {
  if (inWindow()) return String((await op('ClipboardGetText')) ?? '');
  return navigator.clipboard ? navigator.clipboard.readText() : '';
}
export async function ClipboardSetText(text: string): Promise<boolean> {
  if (inWindow()) return Boolean(await op('ClipboardSetText', text));
  if (!navigator.clipboard) return false;
  await navigator.clipboard.writeText(text);
  return true;
}
export function BrowserOpenURL(url: string): void {
  if (inWindow()) void op('BrowserOpenURL', url);
  else window.open(url, '_blank', 'noopener');
}

export type LogLevel = 'Print' | 'Trace' | 'Debug' | 'Info' | 'Warning' | 'Error';

// Writes a line into the shell's log (gui.log); nothing without a back end.
export function Log(level: LogLevel, message: string): void {
  if (bridge().kind === 'browser') return;
  void op(`Log${level}`, message).catch(() => undefined);
}
export const LogPrint = (m: string) => Log('Print', m);
export const LogTrace = (m: string) => Log('Trace', m);
export const LogDebug = (m: string) => Log('Debug', m);
export const LogInfo = (m: string) => Log('Info', m);
export const LogWarning = (m: string) => Log('Warning', m);
export const LogError = (m: string) => Log('Error', m);
