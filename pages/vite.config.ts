import { fileURLToPath } from 'node:url';

import vue from '@vitejs/plugin-vue';
import { defineConfig, type Plugin } from 'vite';

const here = (path: string): string => fileURLToPath(new URL(path, import.meta.url));

const realHost = here('./src/shared/host.ts');
const fakeHost = here('./src/shared/host.fake.ts');

// Browser tests run the pages without the app around them: the real bridge talks to a fake of
// the host's end, loaded before the bridge so that no call goes out unanswered.
function fakeHostBehindBridge(): Plugin {
  return {
    name: 'purrlo-fake-host',
    enforce: 'pre',
    transform(code, id) {
      if (id !== realHost) return null;
      return { code: `import ${JSON.stringify(fakeHost)};\n${code}`, map: null };
    },
  };
}

export default defineConfig(({ mode }) => {
  const fake = mode === 'fake-host';
  return {
    // Pages are served from the app scheme's root (purrlo://localhost/index.html).
    base: '/',
    plugins: [vue(), ...(fake ? [fakeHostBehindBridge()] : [])],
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
