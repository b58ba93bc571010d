// Starts what an end-to-end walk needs and stops it again: the simulated
// cloud (sim/run), the client from a private copy in a fresh folder (its
// installation folder), and the page the walk drives: the client's HTTP
// shell in Chromium with a fresh profile (E2E_SHELL=http, the default), or
// the real application window under a virtual X server with a window
// manager, driven through WebKitGTK's WebDriver service (E2E_SHELL=window).
// Screens are saved into the run's output folder.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  appendFileSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Locator, type Page } from 'playwright-core';

import * as a11y from './a11y';
import { Session, standsStill, WindowPage, type UiPage } from './driver';

export const REPO = resolve(__dirname, '../..');

export type Edition = 'global' | 'cn';

// The simulated regions' REST addresses (sim/src/sim.ts): Asia answers over
// TLS with a certificate of the local cloud's test CA.
export const REGION_API = { Europe: 'http://127.0.0.1:18080', Asia: 'https://127.0.0.1:18090', China: 'http://127.0.0.1:18100' };
const TEST_CA = join(REPO, 'sim', 'tls', 'ca.pem');

export type ShellKind = 'http' | 'window';

export interface Settings {
  edition: Edition;
  exe: string;
  out: string;
  shell: ShellKind;
}

export function settings(): Settings {
  const edition = (process.env.E2E_EDITION ?? 'global') as Edition;
  const exe = process.env.E2E_EXE ?? '';
  const shell: ShellKind = process.env.E2E_SHELL === 'window' ? 'window' : 'http';
  const out = resolve(process.env.E2E_OUT ?? join(REPO, 'build', 'ui-e2e', shell === 'window' ? `${edition}-window` : edition));
  return { edition, exe, out, shell };
}

// Records everything the child prints into log for its whole life (the
// failure output and the kept logs need what it said after it was ready),
// and resolves at the first line that matches.
export function waitForLine(
  child: ChildProcess,
  pattern: RegExp,
  timeoutMs: number,
  what: string,
  log: string[],
): Promise<RegExpMatchArray> {
  return new Promise((resolveLine, reject) => {
    let buf = '';
    let waiting = true;
    const timer = setTimeout(() => {
      done();
      reject(new Error(`${what} did not start within ${timeoutMs} ms:\n${log.join('').slice(-3000)}`));
    }, timeoutMs);
    const onData = (chunk: Buffer) => {
      const text = chunk.toString();
      log.push(text);
      if (!waiting) return;
      buf += text;
      const m = buf.match(pattern);
      if (m) {
        done();
        resolveLine(m);
      }
    };
    const onExit = (code: number | null) => {
      done();
      reject(new Error(`${what} ended (status ${code}) before it was ready:\n${log.join('').slice(-3000)}`));
    };
    const done = () => {
      waiting = false;
      buf = '';
      clearTimeout(timer);
      child.off('exit', onExit);
    };
    child.stdout?.on('data', onData);
    child.stderr?.on('data', onData);
    child.on('exit', onExit);
  });
}

async function stopChild(child: ChildProcess | undefined, timeoutMs = 15_000): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise<void>((r) => child.once('exit', () => r()));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  await done;
  clearTimeout(timer);
}

function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => res(port));
    });
  });
}

export interface WorldOptions {
  // More options for sim/run (for example ['--dtu-count', '5000']).
  simArgs?: string[];
  // More environment for the client (and the driver that starts it).
  env?: Record<string, string>;
}

// Playwright clicks once an element kept its place for two frames; the
// toolkit's opening dialogs hold still in their final place for longer than
// that before they zoom in, and a click sent then is lost. Its clicks wait
// until the element stands still, as the window's driver does.
function clicksWaitUntilStill(page: Page) {
  type Click = (this: Locator, opts?: { force?: boolean; timeout?: number }) => Promise<void>;
  const proto = Object.getPrototypeOf(page.locator('body')) as { click: Click; cxStill?: boolean };
  if (proto.cxStill) return;
  proto.cxStill = true;
  const click = proto.click;
  proto.click = async function (opts) {
    if (!opts?.force) {
      const end = Date.now() + (opts?.timeout ?? 20_000);
      for (;;) {
        // Not found, or several: the click itself says so.
        const seen = await this.evaluate(standsStill, undefined, { timeout: Math.max(1, end - Date.now()) }).then(
          (still) => (still ? 'still' : 'moving'),
          () => 'gone',
        );
        if (seen !== 'moving' || Date.now() > end) break;
      }
    }
    return click.call(this, opts);
  };
}

export class World {
  readonly work = mkdtempSync(join(tmpdir(), 'corvex-e2e-'));
  readonly ztHome = join(this.work, 'zt');
  readonly appDir = join(this.work, 'app');
  private simProc?: ChildProcess;
  private client?: ChildProcess;
  private context?: BrowserContext;
  private display: ChildProcess[] = [];
  private driver?: ChildProcess;
  private session?: Session;
  private exePath = '';
  readonly simLog: string[] = [];
  readonly clientLog: string[] = [];
  api = '';
  url = '';
  // The bridge token the HTTP shell was started with ('' in the window,
  // whose bridge needs none).
  token = '';
  page!: UiPage;
  // Answers for the program's file and folder dialogs, one a line (an empty
  // line cancels); read by the program as the dialogs open.
  readonly dialogAnswers = join(this.work, 'dialog-answers');
  private shots = 0;
  private stopped = false;
  private clientStopped = false;
  private closeHung = false;
  // The page's requests without an answer yet (HTTP shell), with their start.
  private readonly unanswered = new Map<unknown, { what: string; since: number }>();

  constructor(
    readonly s: Settings,
    readonly opts: WorldOptions = {},
  ) {}

  // The answers of the next dialogs, in order.
  answer(...lines: string[]): void {
    appendFileSync(this.dialogAnswers, lines.map((l) => `${l}\n`).join(''));
  }

  async start(): Promise<void> {
    if (!this.s.exe || !existsSync(this.s.exe)) {
      const hint = this.s.edition === 'cn' ? 'make build EDITION=cn' : 'make build EDITION=global';
      throw new Error(`the ${this.s.edition} edition's client is missing at "${this.s.exe}"; build it with: ${hint}`);
    }
    mkdirSync(this.s.out, { recursive: true });
    mkdirSync(this.appDir, { recursive: true });

    // The newest release the object storage offers is the client itself
    // (with a marker line, so it differs from the running copy).
    const binFlag = this.s.edition === 'cn' ? '--cn-bin' : '--global-bin';
    this.simProc = spawn(
      join(REPO, 'sim', 'run'),
      [
        '--edition',
        this.s.edition,
        '--zt-home',
        this.ztHome,
        '--state-dir',
        join(this.work, 'sim-state'),
        binFlag,
        this.s.exe,
        ...(this.opts.simArgs ?? []),
      ],
      // Its REST requests are traced, for the failure output below.
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, SIM_TRACE: '1' } },
    );
    await waitForLine(this.simProc, /sim ready/, 90_000, 'the simulated cloud', this.simLog);
    this.api = this.s.edition === 'cn' ? REGION_API.China : REGION_API.Europe;

    const exe = join(this.appDir, this.s.exe.split('/').pop()!);
    this.exePath = exe;
    copyFileSync(this.s.exe, exe);
    writeFileSync(this.dialogAnswers, '');
    const runtime = join(this.work, 'run');
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      PATH: `${join(REPO, 'sim', 'bin')}:${process.env.PATH ?? ''}`,
      CORVEX_ZT_HOME: this.ztHome,
      CORVEX_DIALOG_ANSWERS: this.dialogAnswers,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: join(this.work, 'data'),
      XDG_CACHE_HOME: join(this.work, 'cache'),
      DBUS_SESSION_BUS_ADDRESS: '',
      WAYLAND_DISPLAY: '',
      ...this.opts.env,
    };
    if (this.s.shell === 'window') await this.startWindow(exe, env);
    else await this.startHttp(exe, env);
  }

  private async startHttp(exe: string, env: NodeJS.ProcessEnv): Promise<void> {
    const port = await freePort();
    const token = randomBytes(16).toString('hex');
    this.token = token;
    this.client = spawn(exe, [], {
      cwd: this.appDir,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...env, CORVEX_SHELL: 'http', CORVEX_HTTP_ADDR: `127.0.0.1:${port}`, CORVEX_BRIDGE_TOKEN: token, DISPLAY: '' },
    });
    const m = await waitForLine(this.client, /listening on (http:\/\/[\d.:]+)/, 60_000, 'the client', this.clientLog);
    this.url = `${m[1]}/?token=${token}`;

    this.context = await chromium.launchPersistentContext(join(this.work, 'chromium'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1600, height: 900 },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    // Every message the page shows is recorded as it appears, so that a
    // failed step can tell what was said before it (messages last seconds).
    await this.context.addInitScript(() => {
      const seen: string[] = [];
      (window as unknown as { cxSeen: string[] }).cxSeen = seen;
      new MutationObserver(() => {
        for (const e of document.querySelectorAll('.ant-message-notice-content, .ant-notification-notice')) {
          const text = e.textContent ?? '';
          if (text && seen[seen.length - 1] !== text) seen.push(text);
        }
      }).observe(document, { childList: true, subtree: true, characterData: true });
    });
    this.context.on('request', (r) =>
      this.unanswered.set(r, { what: `${r.method()} ${r.url().replace(/token=[^&]*/, 'token=…')}`, since: Date.now() }),
    );
    this.context.on('requestfinished', (r) => this.unanswered.delete(r));
    this.context.on('requestfailed', (r) => this.unanswered.delete(r));
    const page = this.context.pages()[0] ?? (await this.context.newPage());
    page.setDefaultTimeout(20_000);
    clicksWaitUntilStill(page);
    // An expression statement list, evaluated as the page's own script (the
    // UI's policy admits no inline script, the debugger's evaluation is not
    // held to it).
    const addScript = (source: string) => page.evaluate(`${source}\n;0`).then(() => undefined);
    this.page = Object.assign(page, { addScript }) as unknown as UiPage;
  }

  // The window: a virtual X server of the window's minimum-plus size, a
  // window manager (the window maximises itself), and the WebDriver service,
  // which starts the program with the test switch that lets it be driven.
  private async startWindow(exe: string, env: NodeJS.ProcessEnv): Promise<void> {
    const xlog: string[] = [];
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.display.push(xvfb);
    const d = await waitForLine(xvfb, /^(\d+)\s*$/m, 20_000, 'the X server', xlog);
    const display = `:${d[1]}`;
    const wm = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, DISPLAY: display } });
    this.display.push(wm);
    await new Promise((r) => setTimeout(r, 500));

    const port = await freePort();
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      cwd: this.appDir,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...env, DISPLAY: display, CORVEX_SHELL: '', CORVEX_TEST_AUTOMATION: '1', NO_AT_BRIDGE: '1' },
    });
    this.driver.stdout?.on('data', (c: Buffer) => this.clientLog.push(c.toString()));
    this.driver.stderr?.on('data', (c: Buffer) => this.clientLog.push(c.toString()));
    const base = `http://127.0.0.1:${port}`;
    await until(
      () =>
        fetch(`${base}/status`)
          .then((r) => r.ok)
          .catch(() => false),
      20_000,
      'the WebDriver service',
    );
    this.session = await Session.create(base, { 'webkitgtk:browserOptions': { binary: exe, args: [] } }, 90_000);
    const page = new WindowPage(this.session);
    page.setDefaultTimeout(20_000);
    this.page = page;
    this.url = 'corvex://app/';
  }

  // The running program's process id (the window's is started by the driver).
  clientPid(): number | undefined {
    if (this.client?.pid) return this.client.pid;
    for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
      try {
        if (readlinkSync(`/proc/${pid}/exe`) === this.exePath) return Number(pid);
      } catch {
        // gone or not ours
      }
    }
    return undefined;
  }

  // Ends the client the way the user does (a signal for the HTTP shell, the
  // window's close for the window) so that its shutdown runs, leaving the
  // simulated cloud up; the page cannot be used after it.
  async stopClient(): Promise<void> {
    if (this.clientStopped) return;
    this.clientStopped = true;
    await stopChild(this.client);
    if (this.session) {
      // Closing the driver's session closes the window like the user does;
      // the program must then end by itself (shutdown runs).
      const pid = this.clientPid();
      // The driver answers once the window has gone; a window that never
      // goes is found below.
      await Promise.race([this.session.close(), new Promise((r) => setTimeout(r, 15_000))]);
      if (pid) {
        const gone = await until(async () => !existsSync(`/proc/${pid}`), 20_000, 'the window program to end').catch(() => false);
        if (!gone) {
          process.kill(pid, 'SIGKILL');
          this.closeHung = true;
        }
      }
    }
  }

  async stop(): Promise<void> {
    if (this.stopped) return;
    this.stopped = true;
    await this.context?.close().catch(() => undefined);
    await this.stopClient();
    await stopChild(this.driver);
    for (const p of this.display.reverse()) await stopChild(p);
    await stopChild(this.simProc);
    writeFileSync(join(this.s.out, 'client.log'), this.clientLog.join(''));
    writeFileSync(join(this.s.out, 'sim.log'), this.simLog.join(''));
    for (const f of ['logs/gui.log', 'logs/app.log']) {
      const p = join(this.appDir, f);
      if (existsSync(p)) copyFileSync(p, join(this.s.out, f.replace('/', '-')));
    }
    if (!process.env.E2E_KEEP) rmSync(this.work, { recursive: true, force: true });
    if (this.closeHung) throw new Error('the window did not close within 20 s of its close');
  }

  // A screenshot of what is on screen, and the accessibility check of the
  // same screen: every page and dialog a walk looks at is checked, and a
  // serious or critical finding fails the step that showed it.
  async shot(name: string): Promise<string> {
    const file = await this.picture(name);
    const found = await a11y.check(this.page, file.replace(/\.png$/, '.axe.json'));
    if (found.length && process.env.E2E_A11Y !== 'report') throw new Error(`accessibility findings on "${name}":\n${a11y.describe(found)}`);
    return file;
  }

  private async picture(name: string): Promise<string> {
    // Let opening dialogs and toasts finish their animation.
    await this.page.waitForTimeout(350);
    this.shots += 1;
    const file = join(this.s.out, `${String(this.shots).padStart(2, '0')}-${name}.png`);
    await this.page.screenshot({ path: file });
    return file;
  }

  // After a failed step: a screenshot, and what the run's artifacts would
  // tell (the messages on screen, the ends of the program's and the
  // simulator's logs) printed with the failure, for runs whose artifacts
  // are not kept.
  async failed(step: string): Promise<void> {
    await this.picture(`failed-${step.replace(/\W+/g, '-')}`).catch(() => undefined);
    const tail = (text: string, n: number) => text.split('\n').slice(-n).join('\n');
    const messages = await this.page
      .evaluate(() =>
        [...document.querySelectorAll('.ant-message-notice-content, .ant-notification-notice')].map((e) => e.textContent ?? ''),
      )
      .catch(() => [] as string[]);
    const said = await this.page
      .evaluate(() => ((window as unknown as { cxSeen?: string[] }).cxSeen ?? []).slice(-10))
      .catch(() => [] as string[]);
    const logEnd = (name: string, n: number) => {
      const f = join(this.appDir, 'logs', name);
      return `--- ${name} (end)\n${existsSync(f) ? tail(readFileSync(f, 'utf8'), n) : '(none)'}`;
    };
    const lines = [
      `--- failed: ${step}`,
      `messages on screen: ${JSON.stringify(messages)}`,
      `last messages shown on this page (HTTP shell): ${JSON.stringify(said)}`,
      `requests still unanswered (HTTP shell): ${JSON.stringify(
        [...this.unanswered.values()]
          .filter((w) => !w.what.includes('/__bridge/events'))
          .map((w) => `${w.what} (${Date.now() - w.since} ms)`),
      )}`,
      logEnd('app.log', 30),
      // The UI's own lines: the requests that failed, the steps of dialogs.
      logEnd('gui.log', 30),
      `--- client output (end)\n${tail(this.clientLog.join(''), 20)}`,
      `--- simulator output (end, with the REST requests it saw)\n${tail(this.simLog.join(''), 40)}`,
    ];
    process.stderr.write(`${lines.join('\n')}\n`);
  }

  // The simulated cloud's REST API and control endpoint, as a test talks to
  // it: the region at api (the edition's first unless a walk moves it).
  async sim<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    token?: string,
  ): Promise<{ status: number; body: T; headers: Headers }> {
    const init = {
      method,
      headers: { 'Content-Type': 'application/json', ...(token ? { 'k-token': token } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    };
    const res = this.api.startsWith('https:') ? await tlsFetch(`${this.api}${path}`, init) : await fetch(`${this.api}${path}`, init);
    const text = await res.text();
    let parsed: unknown = text || undefined;
    try {
      parsed = text ? JSON.parse(text) : undefined;
    } catch {
      // a page, not JSON (the WeChat confirmation answers one)
    }
    return { status: res.status, body: parsed as T, headers: res.headers };
  }

  // The local ZeroTier service's API with its token.
  async zt<T = unknown>(method: string, path: string): Promise<T> {
    const auth = readFileSync(join(this.ztHome, 'authtoken.secret'), 'utf8').trim();
    const res = await fetch(`http://127.0.0.1:9993${path}`, { method, headers: { 'X-ZT1-Auth': auth } });
    return (await res.json()) as T;
  }
}

// fetch over TLS checked against the local cloud's test CA (node's own
// fetch takes no CA of a call's own).
function tlsFetch(url: string, init: { method: string; headers: Record<string, string>; body?: string }): Promise<Response> {
  return new Promise((resolveRes, reject) => {
    const req = httpsRequest(url, { method: init.method, headers: init.headers, ca: readFileSync(TEST_CA) }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const headers = new Headers();
        for (const [k, v] of Object.entries(res.headers)) if (v !== undefined) headers.set(k, Array.isArray(v) ? v.join(', ') : v);
        const status = res.statusCode ?? 0;
        resolveRes(new Response([204, 205, 304].includes(status) ? null : Buffer.concat(chunks), { status, headers }));
      });
    });
    req.on('error', reject);
    req.end(init.body);
  });
}

export async function until<T>(fn: () => Promise<T | undefined | null | false>, timeoutMs: number, what: string): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}
