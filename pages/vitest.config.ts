import { fileURLToPath } from 'node:url';

import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

const repository = fileURLToPath(new URL('..', import.meta.url));

export default defineConfig({
  plugins: [vue()],
  // The tests live beside the other test kinds in the repository's tests/ directory.
  server: { fs: { allow: [repository] } },
  test: {
    dir: fileURLToPath(new URL('../tests/pages', import.meta.url)),
    include: ['**/*.test.ts'],
    environment: 'happy-dom',
    // The bridge's types are part of its contract: *.test-d.ts files are checked, not run.
    typecheck: {
      enabled: true,
      checker: 'vue-tsc',
      tsconfig: './tsconfig.test.json',
      include: ['**/*.test-d.ts'],
    },
  },
});
