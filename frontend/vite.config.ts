// Builds the UI with the active edition's profile baked in. The CMake build
// passes the profile (CORVEX_ENV_FILE) and the output folder (CORVEX_UI_OUT);
// `npm run dev` falls back to the default local build's profile.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const UI_KEYS = ['APP_NAME', 'APP_VERSION', 'APP_LOCALE', 'CXS_ADDR', 'APP_LANGS'] as const;

// Same rules as the back end's profile reader: KEY=value per line (CR LF or
// LF), "#" lines and blank lines skipped, values verbatim.
function readProfile(path: string): Record<string, string> {
  const out: Record<string, string> = {};
  if (!existsSync(path)) return out;
  for (const raw of readFileSync(path, 'utf8').split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line === '' || line.startsWith('#')) continue;
    const eq = line.indexOf('=');
    if (eq <= 0) continue;
    out[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return out;
}

const envFile = process.env.CORVEX_ENV_FILE ?? resolve(__dirname, '../build/global-local/generated/envs/.env');
const profile = readProfile(envFile);
const uiEnv = Object.fromEntries(UI_KEYS.map((k) => [k, profile[k] ?? '']));

// While developing in a browser, bridge and API requests can go to a running
// HTTP shell: CORVEX_DEV_BACKEND=http://127.0.0.1:PORT npm run dev
const backend = process.env.CORVEX_DEV_BACKEND;

export default defineConfig({
  base: './',
  plugins: [react()],
  define: {
    __CORVEX_ENV__: JSON.stringify(uiEnv),
  },
  build: {
    outDir: process.env.CORVEX_UI_OUT ?? 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
  },
  server: backend
    ? {
        proxy: {
          // The shell takes bridge requests only from its own origin.
          '/__bridge/events': { target: backend.replace(/^http/, 'ws'), ws: true, changeOrigin: true, headers: { origin: backend } },
          '/__bridge': { target: backend, changeOrigin: true, headers: { origin: backend } },
          '/cxs': { target: backend, changeOrigin: true },
        },
      }
    : undefined,
  test: {
    environment: 'jsdom',
  },
} as Parameters<typeof defineConfig>[0]);
