// sim/run: starts the simulated cloud and keeps it up until SIGINT or SIGTERM.
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { Sim } from './sim.ts';
import type { Edition } from './cxs/store.ts';

const USAGE = `usage: sim/run [--edition global|cn|both] [--zt-home DIR] [--state-dir DIR]
               [--port-offset N] [--dtu-ftp-port N] [--dtu-count N]
               [--global-bin FILE] [--cn-bin FILE] [--hmi-native-port N] [--hmi-web-port N]
               [--hmi-rtt-ms N]`;

async function main() {
  const { values } = parseArgs({
    options: {
      edition: { type: 'string', default: 'global' },
      'zt-home': { type: 'string' },
      'state-dir': { type: 'string' },
      'port-offset': { type: 'string', default: '0' },
      'dtu-ftp-port': { type: 'string' },
      'dtu-count': { type: 'string', default: '40' },
      'global-bin': { type: 'string' },
      'cn-bin': { type: 'string' },
      'hmi-native-port': { type: 'string', default: '2025' },
      'hmi-web-port': { type: 'string', default: '2026' },
      'hmi-rtt-ms': { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log(USAGE);
    return;
  }
  const editions: Edition[] =
    values.edition === 'both' ? ['global', 'cn'] : values.edition === 'cn' ? ['cn'] : values.edition === 'global' ? ['global'] : [];
  if (!editions.length) {
    console.error(USAGE);
    process.exit(2);
  }
  const ztHome = path.resolve(values['zt-home'] ?? path.join(process.env.XDG_RUNTIME_DIR || os.tmpdir(), 'corvex-sim', 'zt'));
  const off = Number(values['port-offset']) || 0;
  const repo = path.resolve(import.meta.dirname, '..', '..');
  // The DTU addresses answer pings after a few ms, as over a real remote
  // network; by default only for the simulator on the fixed ports (a second
  // one beside it shares the addresses) and only as root.
  const rttDefault = off === 0 && process.getuid?.() === 0 ? 5 : 0;
  const hmiRttMs = values['hmi-rtt-ms'] !== undefined ? Math.max(0, Number(values['hmi-rtt-ms']) || 0) : rttDefault;
  const sim = new Sim({
    editions,
    ztHome,
    stateDir: values['state-dir'] ? path.resolve(values['state-dir']) : undefined,
    portOffset: off,
    dtuFtpPort: values['dtu-ftp-port'] ? Number(values['dtu-ftp-port']) : undefined,
    dtuCount: Number(values['dtu-count']) || 40,
    hmiPorts: { native: Number(values['hmi-native-port']) || 2025, web: Number(values['hmi-web-port']) || 2026 },
    hmiRttMs,
    bins: {
      global: path.resolve(values['global-bin'] ?? path.join(repo, 'build/global-local/Corvex-Ostrel')),
      cn: path.resolve(values['cn-bin'] ?? path.join(repo, 'build/cn-local/Corvex_ZH')),
    },
  });
  let stopping = false;
  const stop = async (sig: string) => {
    if (stopping) return;
    stopping = true;
    console.log(`sim stopping (${sig})`);
    const force = setTimeout(() => process.exit(1), 8000);
    await sim.stop().catch((e) => console.error('[sim] stop failed', e));
    clearTimeout(force);
    process.exit(0);
  };
  process.on('SIGINT', () => void stop('SIGINT'));
  process.on('SIGTERM', () => void stop('SIGTERM'));
  try {
    await sim.start();
  } catch (e) {
    console.error(`sim failed to start: ${(e as Error).message}`);
    await sim.stop().catch(() => undefined);
    process.exit(1);
  }
  for (const r of sim.regions) console.log(`region ${r.name}: ${r.api} (ftp 127.0.0.1:${r.otaFtp.port})`);
  console.log(`object storage: http://127.0.0.1:${sim.oss.port}`);
  console.log(`zerotier api: http://127.0.0.1:${9993 + off} (home ${sim.zt.home}, node ${sim.zt.address})`);
  console.log(`dtu ftp: 127.0.10.N:${sim.world.dtuFtpPort} user root`);
  console.log(`hmi host: 127.0.10.N:${values['hmi-native-port']} native, ${values['hmi-web-port']} web`);
  console.log(`dtu round trip: ${sim.netDelay.ms ? `${sim.netDelay.ms} ms` : 'as loopback answers'}`);
  console.log('sim ready');
}

void main();
