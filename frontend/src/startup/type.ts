// The record loaded once per load of the UI, before the first screen.
export interface User {
  uid: number;
  name: string;
  phone?: string;
  email?: string;
}

export interface MenuEntry {
  path: string;
  name: string;
  subs?: MenuEntry[];
}

export interface UpdateRecord {
  md5: string;
  new_md5: string;
  new_name: string;
}

export interface AppData {
  user?: User;
  menus?: MenuEntry[];
  vid?: string;
  app?: UpdateRecord;
}
