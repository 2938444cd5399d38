// The pet picker panel: opened from the context menu for a signed-in user, with a sound either way.

import { petIdOf, petKindLabel, type PetEntry } from '../model/appearance';
import {
  progressAmount,
  progressTone,
  type ProgressEntry,
  type ProgressTone,
} from '../model/pack-progress';
import { PanelController, type PanelPort } from '../model/panels';
import type { SoundBoard } from '../behaviour/sounds';
import { texts } from '../texts';

export interface PetPickerPorts {
  panel: PanelPort;
  sounds: Pick<SoundBoard, 'play'>;
  // Signed out, says so and opens the login dialog instead.
  requireLogin(): boolean;
  closeMenu(): void;
  petListEmpty(): boolean;
  loadPetList(): void;
}

export class PetPicker extends PanelController {
  private readonly ports: PetPickerPorts;

  constructor(ports: PetPickerPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  override open(): void {
    const { ports } = this;
    if (!ports.requireLogin()) return;
    ports.closeMenu();
    ports.sounds.play('open', 0.16);
    super.open();
    if (ports.petListEmpty()) ports.loadPetList();
  }

  override close(): void {
    if (!this.isOpen) return;
    this.ports.sounds.play('close', 0.12);
    super.close();
  }
}

export interface PickerRow {
  entry: PetEntry;
  key: string;
  // Shown when there is no avatar or it fails to load.
  initial: string;
  subtitle: string;
  status: string;
  current: boolean;
  // Set while the pet's pack is downloading: the button is disabled and shows it.
  progress: {
    message: string;
    amount: string;
    percent: number;
    tone: ProgressTone;
  } | null;
}

export function pickerRow(
  entry: PetEntry,
  currentPet: PetEntry,
  vip: boolean,
  progress: ProgressEntry | null,
): PickerRow {
  const current = entry.id === currentPet.id;
  const { picker } = texts;
  let status: string = picker.choose;
  if (progress) status = picker.downloading;
  else if (current) status = picker.current;
  else if (!vip || !entry.animationReady) status = picker.stockLook;
  return {
    entry,
    key: `${entry.id}/${petIdOf(entry)}`,
    initial: Array.from(entry.name)[0] ?? '',
    subtitle: [petKindLabel(entry.petType), entry.breed].filter((part) => part).join(' · ') || picker.companion,
    status,
    current,
    progress: progress && {
      message: progress.message,
      amount: progressAmount(progress),
      percent: progress.percent,
      tone: progressTone(progress),
    },
  };
}
