// The edition profile as the UI carries it: a copy fixed at build time that
// equals the profile of the edition the back end runs.
export interface Env {
  APP_NAME: string;
  APP_VERSION: string;
  APP_LOCALE: string;
  CXS_ADDR: string;
  APP_LANGS: string;
}

export const env: Env = { ...__CORVEX_ENV__ };

export const isGlobalEdition = (): boolean => env.APP_LOCALE === 'GLOBAL';
