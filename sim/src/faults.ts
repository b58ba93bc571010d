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
  /** Objects of the storage that misbehave on download, by key. */
  ossObjects: Record<string, OssObjectFault>;
  /** Networks whose leave (DELETE /network/<id>) the ZeroTier service answers with 500. */
  ztFailDelete: string[];
  /** The service manager's start never brings the ZeroTier service up (it stays "activating"). */
  ztNeverStart: boolean;
  /** The service manager's stop leaves the ZeroTier service running. */
  ztNeverStop: boolean;
  /** How long a start by the service manager takes (-1: the service's own delay). */
  ztStartDelayMs: number;
}

/**
 * How one object's download goes wrong. cut: the full length is announced
 * but the connection closes half-way; badcrc: the CRC-64 header is off by
 * one; nocrc: no CRC-64 (nor MD5) header; corrupt: one byte of the body is
 * changed and no digest header tells (the entity tag stays the stored
 * object's); slow: 4 KiB every 100 ms; nolength: no length, the body ends
 * with the connection.
 */
export const OSS_OBJECT_FAULTS = ['cut', 'badcrc', 'nocrc', 'corrupt', 'slow', 'nolength'] as const;
export type OssObjectFault = (typeof OSS_OBJECT_FAULTS)[number];

export const noFaults = (): Faults => ({
  slowMs: 0,
  fail500: 0,
  match: '',
  ossRate: 0,
  dtuFtpRate: 0,
  hostileVnc: false,
  ossObjects: {},
  ztFailDelete: [],
  ztNeverStart: false,
  ztNeverStop: false,
  ztStartDelayMs: -1,
});

export function applies(f: Faults, path: string): boolean {
  return path.startsWith(f.match || '/cxs/');
}
