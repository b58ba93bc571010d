// What the benchmarks written for node start and wait for: programs whose
// output is kept (the last 20 kB, for the message when one fails) and
// watched for the line that says they are ready, and free loopback ports.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

// A start function that records each child in children (for the caller's
// clean-up) and, given ready (a RegExp), resolves with its match once the
// output shows it, or fails when the program ends or timeoutMs passes first.
export function starter(children, timeoutMs) {
  return function start(cmd, args, opts, ready) {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
    children.push(child);
    let buf = '';
    const on = (d) => (buf = (buf + d.toString()).slice(-20000));
    child.stdout.on('data', on);
    child.stderr.on('data', on);
    child.said = () => buf;
    if (!ready) return Promise.resolve({ child });
    return new Promise((res, rej) => {
      const timer = setTimeout(() => rej(new Error(`${cmd} did not start:\n${buf.slice(-2000)}`)), timeoutMs);
      const look = () => {
        const m = buf.match(ready);
        if (m) {
          clearTimeout(timer);
          res({ child, m });
        }
      };
      child.stdout.on('data', look);
      child.stderr.on('data', look);
      child.on('exit', (code) => rej(new Error(`${cmd} ended (${code}):\n${buf.slice(-2000)}`)));
    });
  };
}

export const freePort = () =>
  new Promise((res) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => res(p));
    });
  });
