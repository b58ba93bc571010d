// The UI's runtime: how the page talks to the back end (see README.md).
export { bridge, on, once, off, emit, useTransport } from './core';
export type { Listener } from './core';
export { BridgeError, detectTransport } from './transport';
export type { Transport, TransportKind } from './transport';
export * as App from './methods';
export type { Ack, FileFilter, CxsAddr, PutReq } from './methods';
export * as Shell from './shell';
export type { Size, LogLevel } from './shell';
export { uiLog, formatLine } from './log';
export { appBridge, isDesktop } from './appBridge';
export { env, isGlobalEdition } from './env';
export { safeAck, safeText } from './ack';
