// The edition's language list as its profile gives it ("Name|code,...").
// The first language code of the edition's list: what the back end answers
// when it has no remembered choice, used when it cannot be asked.
export function firstLang(langs: string): string {
  const first = langs.split(',')[0] ?? '';
  return first.split('|')[1] ?? '';
}
