import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

import { buildTable, catalogOf } from './index';

const SRC = join(__dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return name === 'test' ? [] : sources(p);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

// Every use names the id and the Chinese default: t('id', 'default'),
// msg('id', 'default') or <Tx id="id" d="default" />.
const USE = /\b(?:t|msg)\(\s*'([A-Za-z0-9+/]{6})',\s*'((?:[^'\\]|\\.)*)'|<Tx\s+id="([A-Za-z0-9+/]{6})"\s+d="([^"]*)"/g;

const uses: Array<{ id: string; dflt: string; file: string }> = [];
for (const file of sources(SRC)) {
  const text = readFileSync(file, 'utf8');
  for (const m of text.matchAll(USE)) {
    const id = m[1] ?? m[3];
    const dflt = (m[2] ?? m[4]).replace(/\\(.)/g, '$1');
    uses.push({ id, dflt, file: relative(SRC, file) });
  }
}
const used = new Set(uses.map((u) => u.id));

// The two texts that Turkish shows in Chinese.
const NOT_IN_TURKISH = new Set(['Jgo3Fy', 'lp1kDX']);

const en = catalogOf('en-US');
const tr = catalogOf('tr-TR');
const zh = catalogOf('zh-CN');

describe('catalogs', () => {
  it('en-US and zh-CN hold the same ids, each six letters, digits, "+" or "/"', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(zh).sort());
    for (const id of Object.keys(en)) expect(id).toMatch(/^[A-Za-z0-9+/]{6}$/);
  });

  it('hold every id the UI uses in all three languages, with the Chinese text as the default at each use', () => {
    expect(uses.length).toBeGreaterThan(100);
    const missing = (cat: Record<string, unknown>) => [...new Set(uses.filter((u) => !cat[u.id]).map((u) => `${u.id} in ${u.file}`))];
    expect(missing(en)).toEqual([]);
    expect(missing(zh)).toEqual([]);
    expect(missing(tr).filter((m) => !NOT_IN_TURKISH.has(m.slice(0, 6)))).toEqual([]);
    for (const u of uses) expect(zh[u.id]?.message, `${u.id} default in ${u.file}`).toBe(u.dflt);
    // Each of the two is still used, and still missing.
    for (const id of NOT_IN_TURKISH) expect([used.has(id), tr[id]]).toEqual([true, undefined]);
  });

  it('hold no id that nothing uses', () => {
    const unused = Object.keys(en).filter((id) => !used.has(id));
    expect(unused).toEqual([]);
    for (const id of Object.keys(tr)) expect(en[id], `tr-TR ${id}`).toBeDefined();
  });

  it.each([
    ['2MYr1m', 'Login', 'Giriş', '登录'],
    ['r0/TUu', 'Confirm ', 'Onayla ', '确定'],
    ['2QzYmY', 'Cancel ', 'İptal', '取消'],
    ['0HOUIf', 'Refresh Frequency {fre} Seconds', 'Yenileme Sıklığı {fre} Saniye', '刷新频率 {fre} 秒'],
    ['S0RL7L', 'Reset', 'Sıfırla', '忘记密码'],
    ['LkbSAV', 'Regist', 'Kayıt', '用户注册'],
    // A failed dispatch is an error, not an exemption.
    ['X/50Zp', 'Exception', 'Hata', '异常'],
  ])('telling row %s', (id, e, t, z) => {
    expect([en[id]?.message, tr[id]?.message, zh[id]?.message]).toEqual([e, t, z]);
  });

  it('telling rows with free Turkish texts', () => {
    expect(en.ExINZm.message).toBe('RTO Mgmt');
    expect(zh.ExINZm.message).toBe('远程运维');
    expect(tr.ExINZm.message).not.toBe('');
    expect(en['9rBtCA'].message).toBe('Directory not set (default path: C:\\Ostrelco\\LumarisPro Vx.x)');
    expect(zh['9rBtCA'].message).toBe('目录尚未设置(默认路径:C:\\Bramsel\\Bramsel HexloPro Vx.x)');
    // Each edition's default folder of the tool: Turkish names its own.
    const folder = (s: string) => /C:\\[^)]*/.exec(s)?.[0];
    expect(folder(tr['9rBtCA'].message)).toBeTruthy();
    expect(folder(tr['9rBtCA'].message)).not.toBe(folder(en['9rBtCA'].message));
  });

  it('keep placeholders the same in every language', () => {
    for (const [id, e] of Object.entries(en)) {
      const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
      expect(names(zh[id].message), id).toEqual(names(e.message));
      if (tr[id]) expect(names(tr[id].message), id).toEqual(names(e.message));
    }
  });

  it('fall back to the Chinese default where Turkish has no text, and to zh-CN for unknown codes', () => {
    const missing = Object.keys(en).filter((id) => !tr[id]);
    expect(missing.length).toBeGreaterThan(0);
    const use = uses.find((u) => u.id === missing[0])!;
    expect(buildTable('tr-TR').intl.formatMessage({ id: use.id, defaultMessage: use.dflt })).toBe(use.dflt);
    expect(buildTable('xx-XX').intl.formatMessage({ id: '2MYr1m', defaultMessage: '登录' })).toBe('登录');
    expect(buildTable('en-US').intl.formatMessage({ id: '0HOUIf', defaultMessage: '' }, { fre: 5 })).toBe('Refresh Frequency 5 Seconds');
  });
});
