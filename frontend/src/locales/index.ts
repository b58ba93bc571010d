// Message catalogs and the process-wide message table. Every text a screen
// shows in the user's language is looked up by its six-character id with
// the Chinese text as default, which shows when the chosen catalog lacks
// the id. The table is replaced whole at each language switch.
import { createIntl, createIntlCache, type IntlShape, type MessageDescriptor } from 'react-intl';
import dayjs from 'dayjs';
import 'dayjs/locale/en';
import 'dayjs/locale/tr';
import 'dayjs/locale/zh-cn';
import type { Locale } from 'antd/es/locale';
import enUS from 'antd/es/locale/en_US';
import trTR from 'antd/es/locale/tr_TR';
import zhCN from 'antd/es/locale/zh_CN';

export type Catalog = Record<string, { message: string }>;

// Catalogs are split by area (one JSON file per area and language) so that
// each screen's texts live beside the others of its kind.
const files = import.meta.glob<Catalog>('./*/*.json', { eager: true, import: 'default' });

export const LANGS = ['en-US', 'tr-TR', 'zh-CN'] as const;
export type Lang = (typeof LANGS)[number];

export function catalogOf(code: string): Catalog {
  const lang: Lang = (LANGS as readonly string[]).includes(code) ? (code as Lang) : 'zh-CN';
  const out: Catalog = {};
  for (const [path, cat] of Object.entries(files)) {
    if (path.startsWith(`./${lang}/`)) Object.assign(out, cat);
  }
  return out;
}

const ANTD: Record<Lang, Locale> = { 'en-US': enUS, 'tr-TR': trTR, 'zh-CN': zhCN };
const DAYJS: Record<Lang, string> = { 'en-US': 'en', 'tr-TR': 'tr', 'zh-CN': 'zh-cn' };

export interface MessageTable {
  code: string;
  intl: IntlShape;
  antd: Locale;
}

const cache = createIntlCache();

export function buildTable(code: string): MessageTable {
  const known = (LANGS as readonly string[]).includes(code);
  const lang: Lang = known ? (code as Lang) : 'zh-CN';
  const messages = Object.fromEntries(Object.entries(catalogOf(lang)).map(([id, e]) => [id, e.message]));
  const intl = createIntl(
    {
      locale: lang,
      defaultLocale: 'zh-CN',
      messages,
      // A missing id shows its default text; that is expected, not an error.
      onError: () => undefined,
    },
    cache,
  );
  return { code, intl, antd: ANTD[lang] };
}

let table: MessageTable = buildTable('zh-CN');
const subscribers = new Set<() => void>();

// Sets the date formatting locale and replaces the message table.
export function applyLanguage(code: string): MessageTable {
  const known = (LANGS as readonly string[]).includes(code);
  dayjs.locale(DAYJS[known ? (code as Lang) : 'zh-CN']);
  table = buildTable(code);
  document.documentElement.lang = known ? code : 'zh-CN';
  for (const s of subscribers) s();
  return table;
}

export function currentTable(): MessageTable {
  return table;
}

export function subscribeTable(fn: () => void): () => void {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

// A catalog text: id, Chinese default, and values for named placeholders.
export function t(id: string, dflt: string, values?: Record<string, string | number>): string {
  return table.intl.formatMessage({ id, defaultMessage: dflt }, values);
}

// A catalog text named in a table and formatted later with t().
export function msg(id: string, dflt: string): MessageDescriptor & { id: string; defaultMessage: string } {
  return { id, defaultMessage: dflt };
}

export function tm(d: { id: string; defaultMessage: string }, values?: Record<string, string | number>): string {
  return t(d.id, d.defaultMessage, values);
}
