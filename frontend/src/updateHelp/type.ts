export type { UpdateRecord } from '../startup/type';

// "oss:pull": bytes received so far and total bytes.
export type PullProgress = [number, number];
