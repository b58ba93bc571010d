import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

import { NAV } from '../frame/nav';
import { glyphOf, iconNames } from './CustomIcon';

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

describe('icon set', () => {
  const set = new Set(iconNames());

  it('has a glyph for every icon name the screens ask for', () => {
    const used = new Set<string>();
    for (const f of sources(join(__dirname, '..'))) {
      for (const m of readFileSync(f, 'utf8').matchAll(/["'`](icon-[\w-]+)["'`]/g)) used.add(m[1]);
    }
    for (const row of Object.values(NAV)) {
      used.add(row.icon);
      used.add(`${row.icon}-check`);
    }
    expect(used.size).toBeGreaterThan(25);
    expect([...used].filter((n) => !set.has(n))).toEqual([]);
  });

  it('draws a selected navigation entry with another glyph than an unselected one', () => {
    for (const row of Object.values(NAV)) expect(glyphOf(`${row.icon}-check`), row.icon).not.toBe(glyphOf(row.icon));
  });
});
