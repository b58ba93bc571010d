// Server calls of the start-up (also used by the landing and user pages).
import { request, type CallOptions } from '../request/request';
import type { MenuEntry, User } from './type';

export const getLoginUserInfo = (opts?: CallOptions) => request.get<User | ''>('/cxs/user', undefined, opts);
export const getMenus = () => request.get<MenuEntry[]>('/cxs/user/menus');
export const bindUNet = (vid: string) => request.post(`/cxs/unet/${vid}`);
export const doSignOut = () => request.post('/cxs/sign-out');
