// The UI's log: each line goes to the console and, through the shell, into
// the back end's gui.log at the same level. The back-end line reads
// "[TAG] message : name = value name = value" (objects as JSON).
import { Log, type LogLevel } from './shell';

export type Fields = Record<string, unknown>;

export function formatLine(tag: string, message: string, fields?: Fields): string {
  let line = `[${tag}] ${message}`;
  const entries = Object.entries(fields ?? {});
  if (entries.length > 0) {
    line += ' :';
    for (const [k, v] of entries) {
      const text = typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v);
      line += ` ${k} = ${text}`;
    }
  }
  return line;
}

function write(level: LogLevel, consoleFn: (...a: unknown[]) => void, message: string, fields?: Fields, tag = 'UI') {
  consoleFn(`[${tag}] ${message}`, fields ?? '');
  Log(level, formatLine(tag, message, fields));
}

export const uiLog = {
  debug: (m: string, f?: Fields, tag?: string) => write('Debug', console.debug, m, f, tag),
  info: (m: string, f?: Fields, tag?: string) => write('Info', console.info, m, f, tag),
  warn: (m: string, f?: Fields, tag?: string) => write('Warning', console.warn, m, f, tag),
  error: (m: string, f?: Fields, tag?: string) => write('Error', console.error, m, f, tag),
};
