// Child processes of the simulator (FTP services, HMI hosts): started with a
// readiness line, stopped with SIGTERM and, if they linger, SIGKILL.
import { spawn, type ChildProcess } from 'node:child_process';

export interface Child {
  proc: ChildProcess;
  stop(): Promise<void>;
}

export function startChild(
  cmd: string,
  args: string[],
  opts: { env?: NodeJS.ProcessEnv; cwd?: string; ready?: RegExp; timeoutMs?: number; label: string },
): Promise<Child> {
  return new Promise((resolve, reject) => {
    const proc = spawn(cmd, args, { env: opts.env ?? process.env, cwd: opts.cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    let settled = false;
    const child: Child = {
      proc,
      stop: () =>
        new Promise<void>((done) => {
          if (proc.exitCode !== null || proc.signalCode !== null) return done();
          const kill = setTimeout(() => proc.kill('SIGKILL'), 2000);
          proc.once('exit', () => {
            clearTimeout(kill);
            done();
          });
          // A stopped (SIGSTOP) child must be continued to see the SIGTERM.
          proc.kill('SIGCONT');
          proc.kill('SIGTERM');
        }),
    };
    const finish = (e?: Error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (e) {
        proc.kill('SIGKILL');
        reject(e);
      } else resolve(child);
    };
    const timer = setTimeout(
      () => finish(new Error(`${opts.label}: not ready after ${opts.timeoutMs ?? 10000} ms: ${err.trim()}`)),
      opts.timeoutMs ?? 10000,
    );
    proc.stdout!.on('data', (b: Buffer) => {
      out += b.toString();
      if (!opts.ready || opts.ready.test(out)) finish();
      if (out.length > 65536) out = out.slice(-4096);
    });
    proc.stderr!.on('data', (b: Buffer) => {
      err += b.toString();
      if (err.length > 65536) err = err.slice(-4096);
      if (process.env.SIM_VERBOSE) process.stderr.write(`[${opts.label}] ${b}`);
    });
    proc.on('error', (e) => finish(e));
    proc.on('exit', (code, sig) => finish(new Error(`${opts.label}: exited (${code ?? sig}) before it was ready: ${err.trim()}`)));
    if (!opts.ready) setImmediate(() => finish());
  });
}
