// The back end's variable watch bridge and the engineering tool's names of
// variables. Messages of the HMI arrive as "event:hxp:watch" (code, text).
import { App } from '../../../runtime';
import { safeAck } from '../../../runtime';

export const connectHxpHost = (host: string) => safeAck(() => App.ConnectHxpHost(host));
export const disconnectHxpHost = () => safeAck(App.DisConnectHxpHost);
export const fetchHxpVars = () => safeAck(App.FetchHxpVars);
export const registerHxpVars = (freq: number, ids: number[]) => safeAck(() => App.RegisterHxpVars(freq, ids));
export const getHxpLocales = (root: string) => safeAck(() => App.GetHxpLocales(root));
