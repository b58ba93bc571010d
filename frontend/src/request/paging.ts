// The paging protocol: lists ask with pp (page from 0), ps (page size) and
// pk (the list's key); the server answers the header "px" = page,total,size,
// which the request layer raises on the channel "p:" + key for that list's
// Pager alone.
import { isDesktop } from '../runtime';

export interface PageInfo {
  page: number;
  total: number;
  size: number;
}

const channel = new EventTarget();

export function emitPaging(pk: string, px: string): void {
  channel.dispatchEvent(new CustomEvent(`p:${pk}`, { detail: px }));
}

// Each paged request takes a ticket; only the newest request of a list may
// drive its pager, so a late reply to an older query cannot page the list
// the user now looks at.
const newest = new Map<string, number>();
let tickets = 0;

export function takeTicket(pk: string): number {
  const n = ++tickets;
  newest.set(pk, n);
  return n;
}

export const isNewest = (pk: string, ticket: number) => newest.get(pk) === ticket;

export function onPaging(pk: string, fn: (px: string) => void): () => void {
  const h = (e: Event) => fn(String((e as CustomEvent).detail));
  channel.addEventListener(`p:${pk}`, h);
  return () => channel.removeEventListener(`p:${pk}`, h);
}

export function parsePx(px: string): PageInfo | null {
  const parts = px.split(',').map((s) => Number(s.trim()));
  if (parts.length !== 3 || parts.some((n) => !Number.isFinite(n))) return null;
  const [page, total, size] = parts;
  return { page, total, size };
}

// Which of the two buttons may be pressed.
export function pagerButtons(info: PageInfo | null): { up: boolean; down: boolean } {
  if (!info) return { up: false, down: false };
  return { up: info.page > 0, down: (info.page + 1) * info.size < info.total };
}

// Rows per page: more fit into the application window than into a browser.
export function pageSize(): number {
  return isDesktop() ? 14 : 10;
}
