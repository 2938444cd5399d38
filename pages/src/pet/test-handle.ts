// Browser tests and the CPU benchmark drive the pet window through this handle; only their builds
// of the pages (modes fake-host and bench) have it, never the pages the app ships.

import type { PetPage } from './pet-page';
import type { PetWindow } from './pet-window';

declare global {
  interface Window {
    __purrloPetWindow?: PetWindow;
    __purrloPetPage?: PetPage;
  }
}

export function installTestHandle(page: PetPage): void {
  const mode = import.meta.env.MODE;
  if (mode === 'fake-host' || mode === 'bench') {
    window.__purrloPetWindow = page.pet;
    window.__purrloPetPage = page;
  }
}
