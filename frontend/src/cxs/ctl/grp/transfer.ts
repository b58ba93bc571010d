// The list boxes of the group page: search over name and key, pages of 10
// rows, and the "All" box of the current page.

export const BOX_PAGE = 10;

export interface BoxEntry {
  key: string;
  name: string;
}

// Entries whose name or key contains the search text, without regard to case.
export function visibleEntries<E extends BoxEntry>(entries: readonly E[], search: string): E[] {
  const s = search.trim().toUpperCase();
  if (!s) return [...entries];
  return entries.filter(
    (e) =>
      String(e.name ?? '')
        .toUpperCase()
        .includes(s) || e.key.toUpperCase().includes(s),
  );
}

export const pageCount = (n: number, size = BOX_PAGE) => Math.ceil(n / size);

// A page past the end steps back until it exists again (never below 1).
export function settlePage(page: number, count: number): number {
  let p = page;
  while (p > count && p > 1) p -= 1;
  return Math.max(1, p);
}

export function pageOf<E>(visible: readonly E[], page: number, size = BOX_PAGE): E[] {
  return visible.slice((page - 1) * size, page * size);
}

export interface AllBox {
  checked: boolean;
  indeterminate: boolean;
  disabled: boolean;
}

// Ticked when the current page has rows and every one is ticked.
export function allBoxOf(pageKeys: readonly string[], ticked: ReadonlySet<string>): AllBox {
  const n = pageKeys.filter((k) => ticked.has(k)).length;
  const empty = pageKeys.length === 0;
  return { checked: !empty && n === pageKeys.length, indeterminate: n > 0 && n < pageKeys.length, disabled: empty };
}

// Ticking "All" adds the page's rows; unticking removes them. Ticks on other
// pages stay.
export function tickPage(ticked: ReadonlySet<string>, pageKeys: readonly string[], on: boolean): Set<string> {
  const next = new Set(ticked);
  for (const k of pageKeys) {
    if (on) next.add(k);
    else next.delete(k);
  }
  return next;
}

// The ticked keys that are still listed: what a move sends.
export function tickedOf(entries: readonly BoxEntry[], ticked: ReadonlySet<string>): string[] {
  return entries.filter((e) => ticked.has(e.key)).map((e) => e.key);
}

// The account's users that are not yet in the group.
export function withoutMembers<U extends { uid: number }>(all: readonly U[], members: readonly { uid: number }[]): U[] {
  const inGroup = new Set(members.map((m) => Number(m.uid)));
  return all.filter((u) => !inGroup.has(Number(u.uid)));
}

// Row height and the height of a box's rows area, as the style sheet sets
// them.
export const ROW_H = 38;
const BODY_H = 400;
const OVERSCAN = 8;

// The rows of an unpaged box that lie in (or near) the scrolled view: a box
// may hold thousands of DTUs, and drawing them all would stall every
// keystroke of the search.
export function windowOf(n: number, scrollTop: number): { start: number; end: number } {
  // A list that shrank under a deep scroll position shows its last rows.
  const top = Math.max(0, Math.min(scrollTop, n * ROW_H - BODY_H));
  const start = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
  const end = Math.min(n, Math.ceil((top + BODY_H) / ROW_H) + OVERSCAN);
  return { start, end };
}
