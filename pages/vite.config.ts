import { fileURLToPath } from 'node:url';

import vue from '@vitejs/plugin-vue';
import { defineConfig, type Plugin } from 'vite';

const here = (path: string): string => fileURLToPath(new URL(path, import.meta.url));

const realHost = here('./src/shared/host.ts');
const fakeHost = here('./src/shared/host.fake.ts');

// Browser tests run the pages without the app around them: every import of the real bridge,
// however it is written, gets the fake instead.
function fakeHostInPlaceOfBridge(): Plugin {
  return {
    name: 'purrlo-fake-host',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer || importer === fakeHost || !source.includes('host')) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved?.id === realHost ? fakeHost : null;
    },
  };
}

export default defineConfig(({ mode }) => {
  const fake = mode === 'fake-host';
  return {
    // Pages are served from the app scheme's root (purrlo://localhost/index.html).
    base: '/',
    plugins: [vue(), ...(fake ? [fakeHostInPlaceOfBridge()] : [])],
    build: {
      outDir: fake ? here('../build/browser-pages') : here('./dist'),
      emptyOutDir: true,
      rolldownOptions: {
        input: {
          index: here('./index.html'),
          chat: here('./chat.html'),
          live: here('./live.html'),
        },
        output: {
          // One chunk for the framework, shared by the three pages.
          codeSplitting: {
            groups: [{ name: 'vue', test: /node_modules|plugin-vue:export-helper/ }],
          },
        },
      },
    },
  };
});
