export interface LangEntry {
  label: string;
  code: string;
}
