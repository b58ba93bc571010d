// Command line of the simulated HMI host; see ../README.md.
import http from 'node:http';
import readline from 'node:readline';
import { parseArgs } from 'node:util';
import { DROP_KINDS, Host } from './host.ts';
import { Project } from './project.ts';

const { values: args } = parseArgs({
  options: {
    host: { type: 'string', default: '127.0.0.1' },
    'native-port': { type: 'string', default: '2025' },
    'web-port': { type: 'string', default: '2026' },
    vars: { type: 'string', default: '50' },
    limit: { type: 'string', default: '20' },
    'freq-unit-ms': { type: 'string', default: '1000' },
    delay: { type: 'string', default: '0' },
    drop: { type: 'string', default: '' },
    'control-port': { type: 'string' },
    stopped: { type: 'boolean', default: false },
    quiet: { type: 'boolean', default: false },
    help: { type: 'boolean', default: false },
  },
});

if (args.help) {
  console.log(
    'usage: hmi-host [--host ADDR] [--native-port 2025] [--web-port 2026] [--vars 50] [--limit 20]\n' +
      '                [--freq-unit-ms 1000] [--delay MS] [--drop KIND,...] [--control-port N] [--stopped] [--quiet]',
  );
  process.exit(0);
}

const num = (name: string, v: string | undefined): number => {
  const n = Number(v);
  if (!Number.isInteger(n) || n < 0) {
    console.error(`hmi-host: --${name} must be a whole number, got ${v}`);
    process.exit(2);
  }
  return n;
};

const project = new Project(num('vars', args.vars), num('limit', args.limit));
const host = new Host(
  {
    host: args.host!,
    nativePort: num('native-port', args['native-port']),
    webPort: num('web-port', args['web-port']),
    freqUnitMs: num('freq-unit-ms', args['freq-unit-ms']),
    quiet: args.quiet!,
  },
  project,
);
host.delayMs = num('delay', args.delay);

function setDrop(list: string[]): string {
  host.drop.clear();
  for (const k of list.flatMap((s) => s.split(',')).filter(Boolean)) {
    if (k === 'none') continue;
    if (k === 'all') DROP_KINDS.forEach((d) => host.drop.add(d));
    else if ((DROP_KINDS as readonly string[]).includes(k)) host.drop.add(k);
    else return `error unknown kind ${k}`;
  }
  return `ok drop ${[...host.drop].join(',') || 'none'}`;
}

function ready(): string {
  return `hmi-host ready native ${args.host}:${args['native-port']} web ${args.host}:${args['web-port']}`;
}

// One command, one answer line; commands run one after another in the
// order they came, whichever way they came.
let queue: Promise<unknown> = Promise.resolve();
function command(line: string): Promise<string> {
  const next = queue.then(() => run(line));
  queue = next.catch(() => undefined);
  return next;
}

async function run(line: string): Promise<string> {
  const [cmd, ...rest] = line.trim().split(/\s+/);
  switch (cmd) {
    case 'drop':
      return setDrop(rest);
    case 'delay': {
      const ms = Number(rest[0]);
      if (!Number.isInteger(ms) || ms < 0) return 'error delay needs milliseconds';
      host.delayMs = ms;
      return `ok delay ${ms}`;
    }
    case 'stop':
      await host.stop();
      return 'ok stopped';
    case 'start':
      try {
        await host.start();
      } catch (e) {
        return `error ${(e as Error).message}`;
      }
      return `ok ${ready()}`;
    case 'close': {
      const code = Number(rest[0] ?? 1000);
      const n = host.closeWeb(Number.isInteger(code) ? code : 1000, rest.slice(1).join(' '));
      return `ok closed ${n}`;
    }
    case 'state':
      return `state ${JSON.stringify(host.state())}`;
    case 'quit':
      await host.stop();
      setImmediate(() => process.exit(0));
      return 'ok quit';
    case undefined:
    case '':
      return '';
    default:
      return `error unknown command ${cmd}`;
  }
}

const initialDrop = setDrop([args.drop!]);
if (initialDrop.startsWith('error')) {
  console.error(`hmi-host: ${initialDrop}`);
  process.exit(2);
}

if (!args.stopped) {
  try {
    await host.start();
  } catch (e) {
    console.error(`hmi-host: cannot listen on ${args.host}: ${(e as Error).message}`);
    process.exit(1);
  }
  console.log(ready());
} else {
  console.log(`hmi-host stopped ${args.host}`);
}

// Commands on standard input, one per line; the answer goes to standard output.
const rl = readline.createInterface({ input: process.stdin });
rl.on('line', async (line) => {
  const answer = await command(line);
  if (answer) console.log(answer);
});

// The same commands over HTTP on loopback: POST / with the command as body.
if (args['control-port'] !== undefined) {
  const port = num('control-port', args['control-port']);
  const srv = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', async () => {
      if (req.method === 'GET' && req.url === '/state') body = 'state';
      else if (req.method !== 'POST') {
        res.writeHead(405).end();
        return;
      }
      const answer = await command(body);
      res.writeHead(answer.startsWith('error') ? 400 : 200, { 'content-type': 'text/plain' }).end(answer + '\n');
    });
  });
  srv.listen(port, args.host, () => console.log(`hmi-host control http://${args.host}:${port}`));
}

for (const sig of ['SIGINT', 'SIGTERM'] as const) {
  process.on(sig, () => {
    void host.stop().finally(() => process.exit(0));
  });
}
