// The bound methods that screens must also be able to use in an ordinary
// browser without back end: in desktop mode (window or HTTP shell) each
// calls the bound method or shell operation; otherwise it answers with
// fixed development values.
import { bridge } from './core';
import * as M from './methods';
import type { Ack } from './methods';
import { BrowserOpenURL, ClipboardSetText } from './shell';

const emptyAck = <T = string>(): Ack<T> => ({ data: '' as unknown as T, err: '' });

export const isDesktop = (): boolean => bridge().kind !== 'browser';

export const appBridge = {
  znVid: (): Promise<Ack<string>> => (isDesktop() ? M.ZnVid() : Promise.resolve({ data: 'a1b2c3d4e5', err: '' })),
  makeZnRoot: (world: string, conf: string): Promise<Ack> => (isDesktop() ? M.MakeZnRoot(world, conf) : Promise.resolve(emptyAck())),
  pullApp: (name: string): Promise<Ack> => (isDesktop() ? M.PullApp(name) : Promise.resolve(emptyAck())),
  getNewApp: (): Promise<Ack<{ md5: string; new_md5: string; new_name: string }>> =>
    isDesktop() ? M.GetNewApp() : Promise.resolve({ data: { md5: 'dev-md5', new_md5: 'dev-md5', new_name: 'Corvex-dev.exe' }, err: '' }),
  updateApp: (): Promise<Ack> => (isDesktop() ? M.UpdateApp() : Promise.resolve(emptyAck())),
  znJoin: (nwid: string): Promise<Ack> => {
    if (isDesktop()) return M.ZnJoin(nwid);
    console.warn(`znJoin ${nwid}: no back end in the browser`);
    return Promise.resolve(emptyAck());
  },
  resetUNet: (): Promise<Ack> => (isDesktop() ? M.ResetUNet() : Promise.resolve(emptyAck())),
  putSid: (token: string): Promise<Ack> => (isDesktop() ? M.PutSid(token) : Promise.resolve(emptyAck())),
  chooseFPath: (): Promise<Ack<string>> => (isDesktop() ? M.ChooseFPath() : Promise.resolve({ data: '/opt/hexlo-pro', err: '' })),
  openHX: (tool: string, ip: string): Promise<Ack> => (isDesktop() ? M.OpenHX(tool, ip) : Promise.resolve(emptyAck())),
  clipboardSetText: (text: string): Promise<boolean> => (isDesktop() ? ClipboardSetText(text) : Promise.resolve(true)),
  browserOpenURL: (url: string): void => {
    if (isDesktop()) BrowserOpenURL(url);
  },
};
