// Tags: a DTU's tag is stored as one text "name:value"; the label map lists
// the tags of every DTU the user sees, keyed by the DTU's xid.
import type { LabelMap } from './type';

export interface TagPair {
  name: string;
  value: string;
}

// Only the first two pieces count, so a value holding ":" keeps the part
// before its own colon.
export function splitTag(text: string): TagPair {
  const [name = '', value = ''] = String(text).split(':');
  return { name, value };
}

export const tagText = (p: TagPair) => `${p.name}:${p.value}`;

export function tagsOf(map: LabelMap | undefined, xid: string | number | undefined | null): TagPair[] {
  if (!map || xid === undefined || xid === null) return [];
  const list = map[String(xid)];
  return Array.isArray(list) ? list.map(splitTag) : [];
}

// Every tag text the user knows, each once, in order of first appearance.
export function knownTags(map: LabelMap | undefined): string[] {
  const seen = new Set<string>();
  for (const list of Object.values(map ?? {})) {
    if (!Array.isArray(list)) continue;
    for (const text of list) seen.add(String(text));
  }
  return [...seen];
}

export interface Suggestions {
  names: string[];
  values: Map<string, string[]>;
}

// Distinct names, and per name its distinct values, in order of first
// appearance.
export function suggestionsOf(map: LabelMap | undefined): Suggestions {
  const names: string[] = [];
  const values = new Map<string, string[]>();
  for (const text of knownTags(map)) {
    const { name, value } = splitTag(text);
    let vs = values.get(name);
    if (!vs) {
      names.push(name);
      values.set(name, (vs = []));
    }
    if (!vs.includes(value)) vs.push(value);
  }
  return { names, values };
}

// The suggestions that contain what was typed.
export function matching(list: readonly string[], typed: string): string[] {
  return typed ? list.filter((s) => s.includes(typed)) : [...list];
}

export type AddTagResult = { list: TagPair[]; warn?: 'required' | 'repeated' };

// Appends a pair unless a field is empty or the pair is already listed.
export function addTag(list: TagPair[], name: string, value: string): AddTagResult {
  const p = { name: name.trim(), value: value.trim() };
  if (!p.name || !p.value) return { list, warn: 'required' };
  if (list.some((x) => x.name === p.name && x.value === p.value)) return { list, warn: 'repeated' };
  return { list: [...list, p] };
}
