// What the page's features may do to the pet, and all they may see of it.

import type { CustomAnimationSet } from '../../shared/host';
import type { PetEntry } from './appearance';

export interface PetControls {
  readonly currentPet: PetEntry;
  // The version of the custom pack in use, or null while the stock character shows.
  readonly packVersion: string | null;
  // The pet becomes the current one, drawn as its stock character without a pack; with keepPack
  // a pack in use stays (the same pet chosen again).
  showPet(pet: PetEntry, options?: { keepPack: boolean }): void;
  // The current pet wears this pack, stored under the given pet id (by default its own).
  useCustomPack(set: CustomAnimationSet, petIdentityId?: string): void;
  dropCustomPack(): void;
  closeMenu(): void;
}
