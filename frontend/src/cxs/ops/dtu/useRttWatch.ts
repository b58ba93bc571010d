// The page's pinger: one round-trip watch in the back end over the
// addresses the user has working access to, restarted only when that set
// changes, with the times of its "ip:rtt" events and the long-outage flag.
// Only the newest watch is kept: an older one that answers late is
// cancelled at once. Times are taken from the start, since the back end
// sends the first ones before the new watch's answer arrives. Watching
// nothing ends the watch, and with it any outage.
import { useEffect, useRef, useState } from 'react';

import { emit, on } from '../../../runtime';
import type { OpsDtu } from '../api';
import { watchedAddresses, watchSignature } from './rules';

export interface RttDeps {
  watch: (ips: string[]) => Promise<{ data: string | null; err: string }>;
}

export function useRttWatch(list: OpsDtu[], me: number, deps: RttDeps) {
  const [rtt, setRtt] = useState<Record<string, number>>({});
  const [long, setLong] = useState(false);
  const ips = watchedAddresses(list, me);
  const signature = watchSignature(ips);
  // The empty list before the first pull has the empty signature, so
  // nothing is watched until the user holds an address.
  const last = useRef('');
  const key = useRef<string | null>(null);
  const asked = useRef(0);
  const live = useRef(true);
  const ipsRef = useRef(ips);
  ipsRef.current = ips;
  const deps_ = useRef(deps);
  deps_.current = deps;

  useEffect(() => {
    live.current = true;
    const stopLong = on('ip:rtt:long', (flag: unknown) => setLong(flag === true));
    const stopRtt = on('ip:rtt', (map: unknown) => {
      if (map && typeof map === 'object') setRtt(map as Record<string, number>);
    });
    return () => {
      live.current = false;
      stopLong();
      stopRtt();
      if (key.current) emit(`ip:rtt:cancel:${key.current}`);
    };
  }, []);

  useEffect(() => {
    if (signature === last.current) return;
    last.current = signature;
    const mine = ++asked.current;
    if (ipsRef.current.length === 0) setLong(false);
    void deps_.current.watch(ipsRef.current).then((ack) => {
      if (!live.current || mine !== asked.current) {
        if (ack.data) emit(`ip:rtt:cancel:${ack.data}`);
        return;
      }
      if (ack.data) {
        if (key.current && key.current !== ack.data) emit(`ip:rtt:cancel:${key.current}`);
        key.current = ack.data;
      }
    });
  }, [signature]);

  return { rtt, long };
}
