// The part of a browser page that the walks use, and a second way to drive
// it: the real application window through WebKitGTK's WebDriver service.
// In Chromium the walks get Playwright's page (which has all of this); in
// the window they get WindowPage below, which finds elements with the same
// rules (CSS with text filter, text, placeholder, role and name; strict:
// an action on a locator that matches several elements fails) and acts with
// the driver's real input events.
import { writeFileSync } from 'node:fs';

// Whether an element stands still, as a user would wait for before a click
// on something that is still sliding or fading in (menus, dialogs):
// - its ancestors can be seen (opacity above 0; its own may be 0, as the
//   toolkit lays an invisible input over the check box it draws);
// - no animation runs on it or its ancestors, and its place and opacity
//   keep still;
// - it takes the pointer (the toolkit's closing animations refuse it, so a
//   click then would fall through to what lies below).
// The toolkit's opening animations first hold a dialog invisible in its
// final place for a few frames, then zoom it in from the last click: a click
// sent in those frames arrives when the zoom has begun, and lands somewhere
// else (or between its press and release, on nothing). Runs in the page, so
// it stays plain script.
export function standsStill(e: Element): Promise<boolean> {
  const moving = () => {
    for (let n: Element | null = e; n; n = n.parentElement)
      if (n.getAnimations && n.getAnimations().some((a) => a.playState !== 'finished')) return true;
    return false;
  };
  const opacity = (from: Element | null) => {
    let o = 1;
    for (let n = from; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
    return o;
  };
  const look = () => JSON.stringify([e.getBoundingClientRect(), opacity(e), getComputedStyle(e).pointerEvents]);
  const before = look();
  return new Promise((ok) => {
    setTimeout(
      () => ok(!moving() && opacity(e.parentElement) > 0 && look() === before && getComputedStyle(e).pointerEvents !== 'none'),
      80,
    );
  });
}

export type TextMatch = string | RegExp;
type State = 'visible' | 'hidden' | 'attached' | 'detached';
interface Wait {
  timeout?: number;
}
interface ClickOpts extends Wait {
  // Clicks an element that never stands still (an endless animation).
  force?: boolean;
}
interface LocatorOpts {
  hasText?: TextMatch;
  // Only elements that hold an element this locator finds.
  has?: UiLocator;
}

export interface UiLocator {
  locator(css: string, opts?: LocatorOpts): UiLocator;
  getByText(text: TextMatch, opts?: { exact?: boolean }): UiLocator;
  getByPlaceholder(text: TextMatch, opts?: { exact?: boolean }): UiLocator;
  getByRole(role: string, opts?: { name?: TextMatch; exact?: boolean }): UiLocator;
  first(): UiLocator;
  last(): UiLocator;
  nth(i: number): UiLocator;
  filter(opts: LocatorOpts): UiLocator;
  click(opts?: ClickOpts): Promise<void>;
  dblclick(opts?: Wait): Promise<void>;
  fill(text: string, opts?: Wait): Promise<void>;
  press(key: string, opts?: Wait): Promise<void>;
  hover(opts?: Wait): Promise<void>;
  check(opts?: Wait): Promise<void>;
  uncheck(opts?: Wait): Promise<void>;
  waitFor(opts?: { state?: State; timeout?: number }): Promise<void>;
  textContent(opts?: Wait): Promise<string | null>;
  innerText(opts?: Wait): Promise<string>;
  inputValue(opts?: Wait): Promise<string>;
  count(): Promise<number>;
  isVisible(): Promise<boolean>;
  isDisabled(opts?: Wait): Promise<boolean>;
  isChecked(opts?: Wait): Promise<boolean>;
  getAttribute(name: string, opts?: Wait): Promise<string | null>;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  evaluate<R>(fn: (el: any) => R | Promise<R>): Promise<R>;
}

export interface UiPage {
  locator(css: string, opts?: LocatorOpts): UiLocator;
  getByText(text: TextMatch, opts?: { exact?: boolean }): UiLocator;
  getByPlaceholder(text: TextMatch, opts?: { exact?: boolean }): UiLocator;
  getByRole(role: string, opts?: { name?: TextMatch; exact?: boolean }): UiLocator;
  evaluate<R, A = undefined>(fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R>;
  // Runs a whole script (a library the walk brings) in the page's own world.
  addScript(source: string): Promise<void>;
  // type(): text as the keyboard (or an input method) enters it.
  keyboard: { press(key: string): Promise<void>; type(text: string): Promise<void> };
  waitForTimeout(ms: number): Promise<void>;
  goto(url: string): Promise<unknown>;
  screenshot(opts: { path: string }): Promise<unknown>;
  setDefaultTimeout(ms: number): void;
}

// ---------------------------------------------------------------------------
// W3C WebDriver over HTTP.

const ELEMENT = 'element-6066-11e4-a52f-4d22e7b3c4e4';
type ElementRef = Record<string, string>;

export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

export class Session {
  constructor(
    readonly base: string,
    readonly id: string,
  ) {}

  static async create(base: string, capabilities: unknown, timeoutMs: number): Promise<Session> {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), timeoutMs);
    try {
      const res = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
        signal: ctl.signal,
      });
      const body = (await res.json()) as { value: { sessionId?: string; error?: string; message?: string } };
      if (!body.value.sessionId) throw new WebDriverError(body.value.error ?? 'session', body.value.message ?? JSON.stringify(body));
      return new Session(base, body.value.sessionId);
    } finally {
      clearTimeout(timer);
    }
  }

  async cmd<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const parsed = (await res.json()) as { value: T & { error?: string; message?: string } };
    if (!res.ok) {
      const v = parsed.value as { error?: string; message?: string };
      throw new WebDriverError(v.error ?? String(res.status), v.message ?? '');
    }
    return parsed.value;
  }

  close(): Promise<unknown> {
    return this.cmd('DELETE', '').catch(() => undefined);
  }
}

// ---------------------------------------------------------------------------
// Element lookup, run inside the page. A step list is resolved left to
// right, each step on the elements the previous one found.

type Step =
  | { k: 'css'; css: string; text?: SerialMatch }
  | { k: 'text'; text: SerialMatch; exact: boolean }
  | { k: 'placeholder'; text: SerialMatch; exact: boolean }
  | { k: 'role'; role: string; name?: SerialMatch; exact: boolean }
  | { k: 'filter'; text?: SerialMatch; has?: Step[] }
  | { k: 'nth'; i: number };
type SerialMatch = { s: string } | { re: string; flags: string };

const ser = (m: TextMatch): SerialMatch => (typeof m === 'string' ? { s: m } : { re: m.source, flags: m.flags });

// Source of the in-page resolver: defines resolve(steps) -> Element[].
const RESOLVER = String.raw`
const norm = (t) => (t || '').replace(/\s+/g, ' ').trim();
const matches = (m, text, exact) => {
  const t = norm(text);
  if ('re' in m) return new RegExp(m.re, m.flags).test(t);
  return exact ? t === norm(m.s) : t.toLowerCase().includes(norm(m.s).toLowerCase());
};
const implicitRole = (el) => {
  const tag = el.tagName.toLowerCase();
  const type = (el.getAttribute('type') || '').toLowerCase();
  if (tag === 'button') return 'button';
  if (tag === 'a' && el.hasAttribute('href')) return 'link';
  if (tag === 'textarea') return 'textbox';
  if (tag === 'select') return 'combobox';
  if (tag === 'img') return 'img';
  if (tag === 'dialog') return 'dialog';
  if (/^h[1-6]$/.test(tag)) return 'heading';
  if (tag === 'li') return 'listitem';
  if (tag === 'tr') return 'row';
  if (tag === 'td') return 'cell';
  if (tag === 'th') return 'columnheader';
  if (tag === 'table') return 'table';
  if (tag === 'input') {
    if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button';
    if (type === 'checkbox') return 'checkbox';
    if (type === 'radio') return 'radio';
    if (type === 'search') return 'searchbox';
    if (['', 'text', 'email', 'tel', 'url', 'password', 'number'].includes(type)) return 'textbox';
  }
  return '';
};
const roleOf = (el) => (el.getAttribute('role') || implicitRole(el)).split(' ')[0];
const nameOf = (el) => {
  const label = el.getAttribute('aria-label');
  if (label) return label;
  const by = el.getAttribute('aria-labelledby');
  if (by) return by.split(/\s+/).map((id) => document.getElementById(id)?.textContent || '').join(' ');
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
    if (el.id) {
      const l = document.querySelector('label[for="' + CSS.escape(el.id) + '"]');
      if (l) return l.textContent;
    }
    return el.getAttribute('placeholder') || el.getAttribute('title') || '';
  }
  if (el.tagName === 'IMG') return el.getAttribute('alt') || '';
  return el.textContent || el.getAttribute('title') || '';
};
const textOf = (el) => (el.tagName === 'INPUT' && ['button', 'submit'].includes(el.type) ? el.value : el.textContent);
const below = (roots, css) => {
  const out = [];
  for (const r of roots) for (const e of r.querySelectorAll(css)) if (!out.includes(e)) out.push(e);
  return out;
};
const resolve = (steps) => resolveIn([document], steps);
const resolveIn = (start, steps) => {
  let cur = start;
  for (const st of steps) {
    if (st.k === 'css') {
      cur = below(cur, st.css);
      if (st.text) cur = cur.filter((e) => matches(st.text, textOf(e), false));
    } else if (st.k === 'filter') {
      if (st.text) cur = cur.filter((e) => matches(st.text, textOf(e), false));
      if (st.has) cur = cur.filter((e) => resolveIn([e], st.has).length > 0);
    } else if (st.k === 'text') {
      const all = below(cur, '*').filter((e) => !['SCRIPT', 'STYLE', 'HEAD', 'TITLE', 'HTML'].includes(e.tagName));
      const hit = all.filter((e) => matches(st.text, textOf(e), st.exact));
      // The innermost elements that hold the text, as a reader sees it.
      cur = hit.filter((e) => !hit.some((o) => o !== e && e.contains(o)));
    } else if (st.k === 'placeholder') {
      cur = below(cur, '[placeholder]').filter((e) => matches(st.text, e.getAttribute('placeholder'), st.exact));
    } else if (st.k === 'role') {
      cur = below(cur, '*').filter((e) => roleOf(e) === st.role && (!st.name || matches(st.name, nameOf(e), st.exact)));
      cur = cur.filter((e) => !e.closest('[aria-hidden="true"]'));
    } else if (st.k === 'nth') {
      const e = st.i < 0 ? cur[cur.length + st.i] : cur[st.i];
      cur = e ? [e] : [];
    }
  }
  return cur;
};
const visible = (e) => {
  const r = e.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return false;
  const s = getComputedStyle(e);
  return s.visibility !== 'hidden' && s.display !== 'none';
};
`;

// Runs fn(resolve, visible, ...args) in the page, returns its value.
function inPage(body: string): string {
  return `${RESOLVER}\n${body}`;
}

const KEYS: Record<string, string> = {
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  Backspace: '\uE003',
  Delete: '\uE017',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
  ArrowLeft: '\uE012',
  ArrowRight: '\uE014',
  Home: '\uE011',
  End: '\uE010',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  Space: '\uE00D',
  Control: '\uE009',
  Shift: '\uE008',
};
const keyOf = (k: string) => KEYS[k] ?? k;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

class WindowLocator implements UiLocator {
  constructor(
    private readonly page: WindowPage,
    private readonly steps: Step[],
  ) {}

  private with(step: Step) {
    return new WindowLocator(this.page, [...this.steps, step]);
  }
  locator(css: string, opts?: LocatorOpts) {
    const l = this.with({ k: 'css', css, text: opts?.hasText === undefined ? undefined : ser(opts.hasText) });
    return opts?.has ? l.filter({ has: opts.has }) : l;
  }
  getByText(text: TextMatch, opts?: { exact?: boolean }) {
    return this.with({ k: 'text', text: ser(text), exact: !!opts?.exact });
  }
  getByPlaceholder(text: TextMatch, opts?: { exact?: boolean }) {
    return this.with({ k: 'placeholder', text: ser(text), exact: !!opts?.exact });
  }
  getByRole(role: string, opts?: { name?: TextMatch; exact?: boolean }) {
    return this.with({ k: 'role', role, name: opts?.name === undefined ? undefined : ser(opts.name), exact: !!opts?.exact });
  }
  first() {
    return this.with({ k: 'nth', i: 0 });
  }
  last() {
    return this.with({ k: 'nth', i: -1 });
  }
  nth(i: number) {
    return this.with({ k: 'nth', i });
  }
  filter(opts: LocatorOpts) {
    if (opts.hasText === undefined && !opts.has) return this;
    return this.with({
      k: 'filter',
      text: opts.hasText === undefined ? undefined : ser(opts.hasText),
      // A nested locator of this driver is searched from each element.
      has: opts.has ? (opts.has as WindowLocator).stepsOf() : undefined,
    });
  }
  stepsOf(): Step[] {
    return this.steps;
  }

  private describe() {
    return JSON.stringify(this.steps);
  }

  // The one element this locator stands for, once it is there (and visible
  // when asked), as a driver reference.
  private async element(opts: { visible: boolean; timeout?: number }): Promise<ElementRef> {
    const end = Date.now() + (opts.timeout ?? this.page.timeout);
    let last = 'nothing found';
    for (;;) {
      const r = await this.page
        .exec<{ el?: ElementRef; n: number; vis: boolean }>(
          inPage(
            `const f = resolve(arguments[0]); return { n: f.length, el: f.length === 1 ? f[0] : undefined, vis: f.length === 1 && visible(f[0]) };`,
          ),
          [this.steps],
        )
        .catch((e: unknown) => ({ n: -1, err: String(e), vis: false, el: undefined }));
      if (r.n > 1) throw new Error(`strict mode: ${r.n} elements match ${this.describe()}`);
      if (r.el && (!opts.visible || r.vis)) return r.el;
      last = r.n === 1 ? 'found but not visible' : 'nothing found';
      if (Date.now() > end) throw new Error(`${this.describe()}: ${last}`);
      await sleep(100);
    }
  }

  private async act(what: (el: ElementRef) => Promise<unknown>, opts?: Wait & { still?: boolean }) {
    const end = Date.now() + (opts?.timeout ?? this.page.timeout);
    for (;;) {
      const el = await this.element({ visible: true, timeout: Math.max(0, end - Date.now()) });
      if (opts?.still !== false) {
        const still = await this.page.run<boolean>(`(${standsStill.toString()})(arguments[0])`, [el]).catch(() => false);
        if (!still) {
          if (Date.now() > end) throw new Error(`${this.describe()}: never stood still`);
          continue;
        }
      }
      try {
        await what(el);
        return;
      } catch (e) {
        // Covered by an opening dialog or moving with an animation, or the
        // element was replaced between lookup and action: look again.
        const code = e instanceof WebDriverError ? e.code : '';
        const again = ['element click intercepted', 'stale element reference', 'element not interactable'].includes(code);
        if (!again || Date.now() > end) throw e;
        await sleep(150);
      }
    }
  }

  // WebKit's driver names the reference with its own key, not the
  // standard one: take whichever element key it used.
  private id(el: ElementRef) {
    return el[ELEMENT] ?? Object.entries(el).find(([k]) => k.startsWith('element-'))?.[1] ?? '';
  }

  click(opts?: ClickOpts) {
    if (opts?.force) {
      // The driver waits for a still element; an endless animation never is.
      return this.act((el) => this.page.exec('arguments[0].click();', [el]), { ...opts, still: false });
    }
    return this.act((el) => this.page.s.cmd('POST', `/element/${this.id(el)}/click`, {}), opts);
  }
  // Pointer actions do not scroll by themselves (an element click does):
  // the element is brought into view first, as Playwright does.
  private async intoView(el: ElementRef) {
    await this.page.exec(`arguments[0].scrollIntoView({ block: 'nearest', inline: 'nearest' });`, [el]);
  }
  dblclick(opts?: Wait) {
    return this.act(async (el) => {
      await this.intoView(el);
      return this.page.s.cmd('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: el, x: 0, y: 0 },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ],
      });
    }, opts);
  }
  hover(opts?: Wait) {
    return this.act(async (el) => {
      await this.intoView(el);
      return this.page.s.cmd('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [{ type: 'pointerMove', origin: el, x: 0, y: 0 }],
          },
        ],
      });
    }, opts);
  }
  fill(text: string, opts?: Wait) {
    // Typed for real: focus, select what is there, type over it (an empty
    // text deletes the selection).
    return this.act(async (el) => {
      await this.page.exec('const e = arguments[0]; e.focus(); if (e.select) e.select();', [el]);
      await this.page.s.cmd('POST', `/element/${this.id(el)}/value`, { text: text === '' ? KEYS.Backspace : text });
    }, opts);
  }
  press(key: string, opts?: Wait) {
    return this.act(async (el) => {
      await this.page.exec('arguments[0].focus();', [el]);
      await this.page.keyboard.press(key);
    }, opts);
  }
  async check(opts?: Wait) {
    if (!(await this.isChecked(opts))) await this.click(opts);
  }
  async uncheck(opts?: Wait) {
    if (await this.isChecked(opts)) await this.click(opts);
  }

  async waitFor(opts?: { state?: State; timeout?: number }) {
    const state = opts?.state ?? 'visible';
    const end = Date.now() + (opts?.timeout ?? this.page.timeout);
    for (;;) {
      const r = await this.page
        .exec<{ n: number; vis: number }>(
          inPage('const f = resolve(arguments[0]); return { n: f.length, vis: f.filter(visible).length };'),
          [this.steps],
        )
        .catch(() => ({ n: 0, vis: 0 }));
      const ok = state === 'attached' ? r.n > 0 : state === 'detached' ? r.n === 0 : state === 'visible' ? r.vis > 0 : r.vis === 0;
      if (ok && (state === 'visible' || state === 'attached') && r.n > 1)
        throw new Error(`strict mode: ${r.n} elements match ${this.describe()}`);
      if (ok) return;
      if (Date.now() > end) throw new Error(`${this.describe()}: not ${state} (${r.n} found, ${r.vis} visible)`);
      await sleep(100);
    }
  }

  private async read<T>(body: string, opts?: Wait): Promise<T> {
    const el = await this.element({ visible: false, timeout: opts?.timeout });
    return this.page.exec<T>(body, [el]);
  }
  textContent(opts?: Wait) {
    return this.read<string | null>('return arguments[0].textContent;', opts);
  }
  innerText(opts?: Wait) {
    return this.read<string>('return arguments[0].innerText;', opts);
  }
  inputValue(opts?: Wait) {
    return this.read<string>('return arguments[0].value;', opts);
  }
  isDisabled(opts?: Wait) {
    return this.read<boolean>(
      'const e = arguments[0]; return !!(e.disabled || e.closest("fieldset[disabled]") || e.getAttribute("aria-disabled") === "true");',
      opts,
    );
  }
  isChecked(opts?: Wait) {
    return this.read<boolean>('const e = arguments[0]; return e.checked === true || e.getAttribute("aria-checked") === "true";', opts);
  }
  getAttribute(name: string, opts?: Wait) {
    return this.read<string | null>(`return arguments[0].getAttribute(${JSON.stringify(name)});`, opts);
  }
  count() {
    return this.page.exec<number>(inPage('return resolve(arguments[0]).length;'), [this.steps]);
  }
  isVisible() {
    return this.page.exec<boolean>(inPage('const f = resolve(arguments[0]); return f.length > 0 && visible(f[0]);'), [this.steps]);
  }
  async evaluate<R>(fn: (el: never) => R | Promise<R>): Promise<R> {
    const el = await this.element({ visible: false });
    return this.page.run<R>(`(${fn.toString()})(arguments[0])`, [el]);
  }
}

export class WindowPage implements UiPage {
  timeout = 20_000;
  constructor(readonly s: Session) {}

  setDefaultTimeout(ms: number) {
    this.timeout = ms;
  }
  private root() {
    return new WindowLocator(this, []);
  }
  locator(css: string, opts?: LocatorOpts) {
    return this.root().locator(css, opts);
  }
  getByText(text: TextMatch, opts?: { exact?: boolean }) {
    return this.root().getByText(text, opts);
  }
  getByPlaceholder(text: TextMatch, opts?: { exact?: boolean }) {
    return this.root().getByPlaceholder(text, opts);
  }
  getByRole(role: string, opts?: { name?: TextMatch; exact?: boolean }) {
    return this.root().getByRole(role, opts);
  }

  // A script body with arguments[...], synchronously.
  exec<T>(body: string, args: unknown[]): Promise<T> {
    return this.s.cmd<T>('POST', '/execute/sync', { script: body, args });
  }

  // An expression that may give a promise; its value or its error.
  async run<R>(expr: string, args: unknown[]): Promise<R> {
    const r = await this.s.cmd<{ ok?: R; err?: string }>('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => ${expr}).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && e.stack || e) }));`,
      args,
    });
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok as R;
  }

  evaluate<R, A = undefined>(fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R> {
    return this.run<R>(`(${fn.toString()})(arguments[0])`, [arg === undefined ? null : arg]);
  }

  async addScript(source: string): Promise<void> {
    await this.exec(`${source}\n;return null;`, []);
  }

  keyboard = {
    press: async (key: string) => {
      const parts = key.split('+').map(keyOf);
      const down = parts.map((value) => ({ type: 'keyDown', value }));
      const up = [...parts].reverse().map((value) => ({ type: 'keyUp', value }));
      await this.s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
      await this.s.cmd('DELETE', '/actions');
    },
    type: async (text: string) => {
      const actions = [...text].flatMap((value) => [
        { type: 'keyDown', value },
        { type: 'keyUp', value },
      ]);
      await this.s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await this.s.cmd('DELETE', '/actions');
    },
  };

  async waitForTimeout(ms: number): Promise<void> {
    await sleep(ms);
  }

  goto(url: string) {
    return this.s.cmd('POST', '/url', { url });
  }

  async screenshot(opts: { path: string }) {
    const b64 = await this.s.cmd<string>('GET', '/screenshot');
    writeFileSync(opts.path, Buffer.from(b64, 'base64'));
  }
}
