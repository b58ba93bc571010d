// The back end's DTU FTP browser: one connection, folder moves and
// transfers (progress and ends arrive as events).
import { App } from '../../../runtime';
import { safeAck } from '../../../runtime';
import type { Dir, DirFile } from './files';

export const connectDtuFtp = (addr: string, user: string, pass: string) => safeAck(() => App.ConnectDtuFtp(addr, user, pass));
// Answers nothing; a failing bridge changes nothing for a closing dialog.
export const disconnectDtuFtp = () => App.DisconnectDtuFtp().catch(() => null);
export const currentDir = () => safeAck(App.CurrenDtuFtpDir as () => Promise<{ data: Dir | null; err: string }>);
export const enterDir = (base: string, name: string) => safeAck(() => App.EnterDtuFtpDir(base, name));
export const enterParentDir = () => safeAck(App.EnterDtuFtpParentDir);
export const newDir = (name: string) => safeAck(() => App.NewDtuFtpDir(name));
export const deleteEntry = (f: DirFile) =>
  safeAck(() => (f.type === 'folder' ? App.DeleteDtuFtpDir(f.name) : App.DeleteDtuFtpFile(f.name)));
export const upload = (title: string) => safeAck(() => App.UploadDtuFtpFile(title));
export const download = (name: string, title: string) => safeAck(() => App.DownloadDtuFtpFile(name, title));
