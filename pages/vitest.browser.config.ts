import { fileURLToPath } from 'node:url';

import { defineConfig } from 'vitest/config';

const repository = fileURLToPath(new URL('..', import.meta.url));

// The pages in a real browser: scripts/run-browser-tests builds them with the fake host first.
export default defineConfig({
  server: { fs: { allow: [repository] } },
  test: {
    dir: fileURLToPath(new URL('../tests/browser', import.meta.url)),
    include: ['**/*.test.ts'],
    environment: 'node',
    globalSetup: [fileURLToPath(new URL('../tests/browser/global-setup.ts', import.meta.url))],
    // One browser at a time on a small machine.
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
