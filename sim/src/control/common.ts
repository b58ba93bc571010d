// What the control routes share.
import type { Ctx } from '../http.ts';

/** A request's fields, from its query and its JSON body (the body wins). */
export const body = (ctx: Ctx) => ({ ...Object.fromEntries(ctx.query), ...ctx.json() });
