// Browser tests drive the pet window through this handle; only the fake-host build has it.

import type { PetWindow } from './pet-window';

declare global {
  interface Window {
    __purrloPetWindow?: PetWindow;
  }
}

export function installTestHandle(pet: PetWindow): void {
  if (import.meta.env.MODE === 'fake-host') window.__purrloPetWindow = pet;
}
