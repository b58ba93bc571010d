// Every bound method of App as an async function of the same name. The
// answers are as the back end gives them: an Ack for most, plain text for
// GetAppLang, GetAppLangs and Greet, nothing for DisconnectDtuFtp. A call
// rejects only when the bridge itself fails (no back end, unknown method,
// wrong argument types), never for the method's own errors, which come back
// in the Ack's err.
import { bridge } from './core';

export interface Ack<T = unknown> {
  data: T | null;
  err: string;
}

export interface FileFilter {
  DisplayName: string;
  Pattern: string;
}

export interface CxsAddr {
  name: string;
  api: string;
  ftp: string;
}

function call<T>(method: string, ...args: unknown[]): Promise<T> {
  return bridge().call(method, args) as Promise<T>;
}

export const SetCxsAddr = (region: string) => call<Ack<null>>('SetCxsAddr', region);
export const GetCxsAddr = () => call<Ack<CxsAddr>>('GetCxsAddr');
export const PutSid = (token: string) => call<Ack<null>>('PutSid', token);
export const UploadDtuXls = (path: string) => call<Ack | null>('UploadDtuXls', path);
export const DownloadDtuPUTXls = (name: string) => call<Ack<null>>('DownloadDtuPUTXls', name);
export const GetNewApp = () => call<Ack<{ md5: string; new_md5: string; new_name: string }>>('GetNewApp');
export const PullApp = (key: string) => call<Ack<null>>('PullApp', key);
export const UpdateApp = () => call<Ack<null>>('UpdateApp');
export const GetAppLang = () => call<string>('GetAppLang');
export const SetAppLang = (code: string) => call<Ack<null>>('SetAppLang', code);
export const GetAppLangs = () => call<string>('GetAppLangs');
export const OpenHelpDoc = (lang: string) => call<Ack<null>>('OpenHelpDoc', lang);
export const ChooseFPath = () => call<Ack<string>>('ChooseFPath');
export const GetFilePath = (filters: FileFilter[], title: string) => call<Ack<string>>('GetFilePath', filters, title);
export const GetBinPath = () => call<Ack<string>>('GetBinPath');
export const OpenExeBin = (path: string) => call<Ack<null>>('OpenExeBin', path);
export const OpenHX = (tool: string, ip: string) => call<Ack<null>>('OpenHX', tool, ip);
export const OpenHXView = (tool: string, ip: string, password: string) => call<Ack<null>>('OpenHXView', tool, ip, password);
export const GetHxpLocales = (text: string) => call<Ack<Record<string, string>>>('GetHxpLocales', text);
export const ConnectHxpHost = (host: string) => call<Ack<number>>('ConnectHxpHost', host);
export const DisConnectHxpHost = () => call<Ack<null>>('DisConnectHxpHost');
export const FetchHxpVars = () => call<Ack<null>>('FetchHxpVars');
export const RegisterHxpVars = (period: number, ids: number[]) => call<Ack<null>>('RegisterHxpVars', period, ids);
export const WriteHxpVars = (values: Record<string, unknown>) => call<Ack<null>>('WriteHxpVars', values);
export const ZnVid = () => call<Ack<string>>('ZnVid');
export const ZnJoin = (nwid: string) => call<Ack<Record<string, unknown>>>('ZnJoin', nwid);
export const ResetUNet = () => call<Ack<null>>('ResetUNet');
export const MakeZnRoot = (world: string, conf: string) => call<Ack<null>>('MakeZnRoot', world, conf);
export const RebootZt = () => call<Ack<null>>('RebootZt');
export const GetZtStatus = () => call<Ack<Record<string, unknown>>>('GetZtStatus');
export const WatchIpsRtt = (ips: string[]) => call<Ack<string>>('WatchIpsRtt', ips);
// Each sample: [Unix seconds, round trip in ms or -1, requests sent, replies received].
export type RttSample = [number, number, number, number];
export const GetIpsRttHistory = (ips: string[]) => call<Ack<Record<string, RttSample[]>>>('GetIpsRttHistory', ips);
export interface PeerPath {
  path: 'direct' | 'relayed';
  latency: number;
  address: string;
}
export const GetZtPeerPath = (node: string) => call<Ack<PeerPath>>('GetZtPeerPath', node);
// Asks for a folder and writes the support bundle there: its path, or '' when the dialog was cancelled.
export const SaveSupportBundle = (engine: string) => call<Ack<string | null>>('SaveSupportBundle', engine);
export const ConnectDtuFtp = (addr: string, user: string, password: string) => call<Ack<null>>('ConnectDtuFtp', addr, user, password);
export const DisconnectDtuFtp = () => call<null>('DisconnectDtuFtp');
export const CurrenDtuFtpDir = () => call<Ack<{ path: string; dir_file: unknown[] }>>('CurrenDtuFtpDir');
export const EnterDtuFtpDir = (base: string, name: string) => call<Ack<null>>('EnterDtuFtpDir', base, name);
export const EnterDtuFtpParentDir = () => call<Ack<null>>('EnterDtuFtpParentDir');
export const NewDtuFtpDir = (name: string) => call<Ack<null>>('NewDtuFtpDir', name);
export const DeleteDtuFtpFile = (name: string) => call<Ack<null>>('DeleteDtuFtpFile', name);
export const DeleteDtuFtpDir = (name: string) => call<Ack<null>>('DeleteDtuFtpDir', name);
export const UploadDtuFtpFile = (title: string) => call<Ack<null>>('UploadDtuFtpFile', title);
export const DownloadDtuFtpFile = (name: string, title: string) => call<Ack<null>>('DownloadDtuFtpFile', name, title);
// The OTA push answers when it has ended: the record it also sent as
// "ftp:put:end", or in err why the push failed (no end event then).
export interface PutReq {
  id: string;
  name: string;
  size: number;
  mod_time: string;
  md5_hash: string;
  kind: string;
}
export const FtpPutOta = (user: string, password: string, kind: string, path: string) =>
  call<Ack<PutReq>>('FtpPutOta', user, password, kind, path);
export const Greet = (name: string) => call<string>('Greet', name);
// A text protected for this operating-system user, and back.
export const ProtectText = (text: string) => call<Ack<string>>('ProtectText', text);
export const UnprotectText = (text: string) => call<Ack<string>>('UnprotectText', text);
