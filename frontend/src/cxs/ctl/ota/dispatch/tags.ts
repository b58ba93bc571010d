// The tags known to the user, from the label map (DTU key -> tag texts
// "name:value"): one entry per tag name with its values, both in the order
// they first appear, each value once.
export interface TagGroup {
  name: string;
  values: string[];
}

export function splitTag(text: string): { name: string; value: string } {
  const [name = '', value = ''] = text.split(':');
  return { name, value };
}

export function tagGroups(labels: Record<string, string[]> | null | undefined): TagGroup[] {
  const out = new Map<string, string[]>();
  for (const list of Object.values(labels ?? {})) {
    if (!Array.isArray(list)) continue;
    for (const text of list) {
      if (typeof text !== 'string' || text === '') continue;
      const { name, value } = splitTag(text);
      const values = out.get(name) ?? [];
      if (!out.has(name)) out.set(name, values);
      if (!values.includes(value)) values.push(value);
    }
  }
  return [...out].map(([name, values]) => ({ name, values }));
}

// A ticked tag as the DTU list filters by it.
export const tagText = (name: string, value: string) => `${name}:${value}`;
