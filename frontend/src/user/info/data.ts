// Server calls and bound methods of the user information page.
import type { Ack } from '../../runtime';
import { request } from '../../request/request';
import { App, appBridge, safeAck } from '../../runtime';
import type { ZnStatus } from './type';

export { getLoginUserInfo, doSignOut } from '../../startup/data';
export { signOut } from '../../frame/Frame';

export const updUserName = (name: string) => request.put('/cxs/user/name', { name });
export const updUserPwd = (pass: string) => request.put('/cxs/user/pass', { pass });
export const wipeUser = () => request.delete('/cxs/user');

export const getZtStatus = () => safeAck(App.GetZtStatus) as unknown as Promise<Ack<ZnStatus>>;
export const rebootZt = () => safeAck(App.RebootZt);
export const getBinPath = () => safeAck(App.GetBinPath);
export const chooseFPath = () => safeAck(appBridge.chooseFPath);
export const saveSupportBundle = () => safeAck(() => App.SaveSupportBundle(navigator.userAgent));
