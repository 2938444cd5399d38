// The pet picker, and a newer pack arriving for the current pet.

import type { CustomAnimationSet } from '../shared/host';
import { petIdOf, type PetEntry } from './appearance';
import type { Notices } from './notices';
import { PanelController, type PanelPort } from './panels';
import type { PetControls } from './pet-controls';
import { texts } from './texts';

export const PACK_UPDATED_NOTICE_MS = 2600;

export interface PetPickerPorts {
  panel: PanelPort;
  pet: Pick<PetControls, 'currentPet' | 'packVersion' | 'useCustomPack'>;
  notices: Pick<Notices, 'setSwitchNotice'>;
}

export class PetPicker extends PanelController {
  private readonly ports: PetPickerPorts;

  constructor(ports: PetPickerPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  // A set for a pet that is no longer current, or one without actions, changes nothing.
  applyPackUpdate(entry: PetEntry, set: CustomAnimationSet | null, announce: boolean): void {
    const { pet, notices } = this.ports;
    const petIdentityId = petIdOf(entry);
    if (!set || !petIdentityId || petIdentityId !== petIdOf(pet.currentPet)) return;
    if (!hasActions(set)) return;
    const previousVersion = pet.packVersion;
    pet.useCustomPack(set, petIdentityId);
    if (announce && set.animationVersion && set.animationVersion !== previousVersion) {
      notices.setSwitchNotice(`${pet.currentPet.name}${texts.packUpdated}`, PACK_UPDATED_NOTICE_MS);
    }
  }
}

function hasActions(set: CustomAnimationSet): boolean {
  const { actions } = set as { actions: unknown };
  return typeof actions === 'object' && actions !== null && Object.keys(actions).length > 0;
}
