// FTP services of the simulated cloud, served by pyftpdlib.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startChild, type Child } from './proc.ts';

const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'py', 'ftpd.py');
export const PYTHON = process.env.SIM_PYTHON || '/usr/bin/python3';

export interface FtpOptions {
  host: string;
  port: number;
  root: string;
  user: string;
  pass: string;
  banner?: string;
  label: string;
  /** Bytes per second of every transfer, both ways (0 or absent: unlimited). */
  rate?: number;
}

export function startFtp(o: FtpOptions): Promise<Child> {
  const args = [SCRIPT, '--host', o.host, '--port', String(o.port), '--root', o.root, '--user', o.user];
  if (o.banner) args.push('--banner', o.banner);
  if (o.rate && o.rate > 0) args.push('--rate', String(Math.floor(o.rate)));
  if (process.env.SIM_VERBOSE) args.push('--verbose');
  return startChild(PYTHON, args, { env: { ...process.env, SIM_FTP_PASS: o.pass }, ready: /ready \d+/, label: o.label });
}
