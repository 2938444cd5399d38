import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import type { TestProject } from 'vitest/node';

import { serveDirectory } from './static-server';

declare module 'vitest' {
  export interface ProvidedContext {
    pagesOrigin: string;
  }
}

// Built by scripts/run-browser-tests with the fake host in place of the bridge.
const pagesDirectory = fileURLToPath(new URL('../../build/browser-pages', import.meta.url));

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  if (!existsSync(`${pagesDirectory}/index.html`)) {
    throw new Error(`no pages built with the fake host in ${pagesDirectory}; run scripts/run-browser-tests`);
  }
  const server = await serveDirectory(pagesDirectory);
  project.provide('pagesOrigin', server.origin);
  return () => server.close();
}
