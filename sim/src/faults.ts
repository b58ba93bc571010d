// Switches that tests and demos flip through /__sim/faults to see how the
// client copes with a misbehaving cloud.
export interface Faults {
  /** Delay every matching REST reply by this many milliseconds. */
  slowMs: number;
  /** Answer this many matching requests with HTTP 500 (-1: all of them until cleared). */
  fail500: number;
  /** Path prefix the two switches above apply to ("" = every /cxs/ path). */
  match: string;
  /** Object storage download speed in bytes per second (0 = unlimited). */
  ossRate: number;
  /** Transfer speed of DTU FTP services started from now on, bytes per second (0 = unlimited). */
  dtuFtpRate: number;
  /** Serve the hostile page (hostile.ts) in place of every VNC page. */
  hostileVnc: boolean;
}

export const noFaults = (): Faults => ({ slowMs: 0, fail500: 0, match: "", ossRate: 0, dtuFtpRate: 0, hostileVnc: false });

export function applies(f: Faults, path: string): boolean {
  return path.startsWith(f.match || "/cxs/");
}
