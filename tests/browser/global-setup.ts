import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import type { TestProject } from 'vitest/node';

import { serveDirectory } from './static-server';

declare module 'vitest' {
  export interface ProvidedContext {
    pagesOrigin: string;
    appPagesOrigin: string;
  }
}

// Built by scripts/run-browser-tests: the pages with the fake host in place of the bridge, and
// the pages as the app embeds them.
const pagesDirectory = fileURLToPath(new URL('../../build/browser-pages', import.meta.url));
const appPagesDirectory = fileURLToPath(new URL('../../pages/dist', import.meta.url));

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  for (const directory of [pagesDirectory, appPagesDirectory]) {
    if (!existsSync(`${directory}/index.html`)) {
      throw new Error(`no pages built in ${directory}; run scripts/run-browser-tests`);
    }
  }
  const servers = [await serveDirectory(pagesDirectory), await serveDirectory(appPagesDirectory)];
  project.provide('pagesOrigin', servers[0]!.origin);
  project.provide('appPagesOrigin', servers[1]!.origin);
  return async () => {
    await Promise.all(servers.map((server) => server.close()));
  };
}
