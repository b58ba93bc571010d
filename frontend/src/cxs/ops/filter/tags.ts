// The tags known to the user, grouped by tag name, from the label map
// (DTU key -> tag texts "name:value").
export interface TagGroup {
  name: string;
  values: string[];
}

// Splits a tag text at ":"; the first two pieces are its name and value.
export function splitTag(text: string): { name: string; value: string } {
  const [name = '', value = ''] = text.split(':');
  return { name, value };
}

// Names and values in the order they first appear, each value once.
export function tagGroups(labels: Record<string, string[]> | undefined): TagGroup[] {
  const out = new Map<string, string[]>();
  for (const list of Object.values(labels ?? {})) {
    if (!Array.isArray(list)) continue;
    for (const text of list) {
      if (typeof text !== 'string' || text === '') continue;
      const { name, value } = splitTag(text);
      let values = out.get(name);
      if (!values) out.set(name, (values = []));
      if (!values.includes(value)) values.push(value);
    }
  }
  return [...out].map(([name, values]) => ({ name, values }));
}

// A ticked tag as the lists filter by it.
export const tagText = (name: string, value: string) => `${name}:${value}`;
