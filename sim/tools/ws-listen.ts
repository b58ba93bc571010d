// Prints every message of a status channel, one per line, until it closes or
// the time limit passes: `node --import tsx tools/ws-listen.ts URL [seconds]`.
import { WebSocket } from 'ws';

const [url, secs = '30'] = process.argv.slice(2);
if (!url) {
  console.error('usage: ws-listen.ts ws://HOST:PORT/cxs/ws/dtu?k=TOKEN [seconds]');
  process.exit(2);
}
const ws = new WebSocket(url);
const stop = setTimeout(() => ws.terminate(), Number(secs) * 1000);
ws.on('open', () => console.log('open'));
ws.on('message', (d) => console.log(String(d)));
ws.on('close', (code) => {
  clearTimeout(stop);
  console.log(`close ${code}`);
  process.exit(0);
});
ws.on('error', (e) => {
  console.error(`error ${e.message}`);
  process.exit(1);
});
