/// <reference types="vite/client" />

// The edition profile values fixed when the UI is built (vite.config.ts).
declare const __CORVEX_ENV__: {
  APP_NAME: string;
  APP_VERSION: string;
  APP_LOCALE: string;
  CXS_ADDR: string;
  APP_LANGS: string;
};

interface Window {
  // The window shell delivers back-end events through this function.
  __corvexEvent?: (message: { name: string; data: unknown[] }) => void;
}
