// Server calls of the start-up (also used by the landing and user pages).
import { request, type CallOptions } from '../request/request';
import type { MenuEntry, User } from './type';

export const getLoginUserInfo = (opts?: CallOptions) => request.get<User | ''>('/cxs/user', undefined, opts);
// The start-up's reads and the landing's binding answer a refused session
// themselves: returning to the start from there would repeat them without
// end. The user then lands on the login page.
export const getMenus = () => request.get<MenuEntry[]>('/cxs/user/menus', undefined, { unauthorizedAsEmpty: true });
export const bindUNet = (vid: string) => request.post(`/cxs/unet/${vid}`, undefined, { unauthorizedAsEmpty: true });
export const doSignOut = () => request.post('/cxs/sign-out');
