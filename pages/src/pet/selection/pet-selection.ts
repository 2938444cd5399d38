// Which of the user's pets the desktop pet stands for: the pet list, switching, the remembered
// choice, and the custom packs brought in for VIP users one sync at a time.

import type { AnimationReadyEvent, CustomAnimationSet, PetConversation } from '../../shared/host';
import { DEVICE_PET_KEY } from '../../shared/current-pet';
import type { Account } from './account';
import { defaultPet, petIdOf, stockAppearance, type PetEntry } from '../model/appearance';
import { hasActions } from '../model/custom-pack';
import type { Notices } from '../behaviour/notices';
import { PackProgress } from '../model/pack-progress';
import type { PetControls } from '../model/pet-controls';
import type { PetWindowState } from '../pet-window-state';
import type { Clock, Invoke, TimerHandle, Timers } from '../../shared/ports';
import type { SettingsStorage } from '../model/settings';
import type { SoundBoard } from '../behaviour/sounds';
import { SyncChain } from './sync-chain';
import { texts } from '../texts';

export const PET_LIST_REFRESH_MS = 300000;
export const PACK_ENABLED_NOTICE_MS = 2200;
export const SWITCH_NOTICE_MS = 1800;
export const PACK_UPDATED_NOTICE_MS = 2600;
export const UNREAD_NOTICE_MS = 6500;

export const PET_METADATA_KEY = 'kittora-current-pet-metadata:device-default';

export function userPetKey(uid: string): string {
  return `kittora-current-pet:${uid || 'anonymous'}`;
}

export function unreadNoticeKey(entry: Pick<PetEntry, 'id' | 'unreadCount'>): string {
  return `kittora-proactive-notice:${entry.id}:${entry.unreadCount}`;
}

export interface PetMetadata {
  stableId: string;
  name: string;
  petType: string;
  breed: string;
  avatar: string;
}

export function sortPets(pets: readonly PetEntry[]): PetEntry[] {
  return [...pets].sort((a, b) => petIdOf(a).localeCompare(petIdOf(b)));
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function entryOf(conversation: PetConversation): PetEntry {
  return {
    id: textOf(conversation.id),
    name: textOf(conversation.name),
    petIdentityId: textOf(conversation.petIdentityId),
    avatar: textOf(conversation.avatar),
    petType: textOf(conversation.petType),
    breed: textOf(conversation.breed),
    animationReady: conversation.animationReady === true,
    unreadCount: Number.isFinite(conversation.unreadCount) ? conversation.unreadCount : 0,
  };
}

// The saved pet as a one-pet list entry, for when the list cannot be read.
export function entryFromMetadata(metadata: PetMetadata): PetEntry {
  return {
    id: metadata.stableId,
    petIdentityId: metadata.stableId,
    name: metadata.name,
    petType: metadata.petType,
    breed: metadata.breed,
    avatar: metadata.avatar,
    animationReady: true,
    unreadCount: 0,
  };
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface PetSelectionPorts {
  state: Pick<PetWindowState, 'petList' | 'picker' | 'quietForFullscreen' | 'openPanel'>;
  account: Pick<Account, 'signedIn' | 'vip' | 'current' | 'recheck'>;
  pet: Pick<
    PetControls,
    'currentPet' | 'packVersion' | 'showPet' | 'useCustomPack' | 'dropCustomPack'
  >;
  notices: Pick<Notices, 'setSwitchNotice' | 'setChatLink' | 'showNotice'>;
  sounds: Pick<SoundBoard, 'play'>;
  // The picker panel: a switch closes it.
  picker: { close(): void };
  invoke: Invoke;
  timers: Timers;
  storage: SettingsStorage;
  // Milliseconds since the epoch.
  wallClock: Clock;
  afterViewUpdate(): Promise<void>;
  // The update coordinator hears whether a pack download shows.
  busy: { setBusy(busy: boolean): void };
  watchPageHidden?(changed: (hidden: boolean) => void): () => void;
}

export class PetSelection {
  readonly chain: SyncChain;
  readonly progress: PackProgress;
  private readonly ports: PetSelectionPorts;
  // Raised at every switch, so a late pack answer for an earlier pet is dropped.
  private switchGeneration = 0;
  // Only the latest list load may write the list.
  private listGeneration = 0;
  private refreshTimer: TimerHandle | null = null;
  private pageHidden = false;
  private stopWatchingHidden: (() => void) | null = null;

  constructor(ports: PetSelectionPorts) {
    this.ports = ports;
    this.chain = new SyncChain({
      invoke: ports.invoke,
      followUpAnswered: (entry, set) => this.applyPackUpdate(entry, set, true),
    });
    this.progress = new PackProgress({
      state: ports.state.picker,
      timers: ports.timers,
      currentPetId: () => petIdOf(ports.pet.currentPet),
      changed: () => ports.busy.setBusy(this.progress.anyVisible),
    });
  }

  get generation(): number {
    return this.switchGeneration;
  }

  start(): void {
    this.stopWatchingHidden =
      this.ports.watchPageHidden?.((hidden) => {
        this.pageHidden = hidden;
      }) ?? null;
    this.refreshTimer = this.ports.timers.setInterval(() => {
      const { account } = this.ports;
      if (account.signedIn && account.vip && !this.pageHidden) void this.loadPetList();
    }, PET_LIST_REFRESH_MS);
  }

  // The account load found a signed-in user.
  signedIn(): void {
    if (this.ports.account.vip) void this.restoreCachedPack();
    else this.ports.pet.dropCustomPack();
    void this.loadPetList();
  }

  // The account load found nobody signed in: back to the stock pet of the same kind.
  localLogout(): void {
    const { pet, state, picker } = this.ports;
    this.switchGeneration += 1;
    this.listGeneration += 1;
    pet.showPet(defaultPet(pet.currentPet.petType));
    state.petList = [];
    state.picker.loading = false;
    state.picker.error = '';
    state.picker.currentProgress = null;
    picker.close();
  }

  // A load the picker asked for (it opened on an empty list) leaves it open: the user opened it
  // to choose, and the silent re-selection of the stored pet is no choice of theirs.
  async loadPetList(options: { forPicker?: boolean } = {}): Promise<void> {
    const { state, account, invoke } = this.ports;
    if (!account.signedIn) return;
    const generation = ++this.listGeneration;
    state.picker.loading = true;
    state.picker.error = '';
    let pets: PetEntry[];
    try {
      pets = sortPets((await invoke('list_pet_conversations')).map(entryOf));
    } catch (error) {
      if (generation !== this.listGeneration) return;
      this.listFailed(error);
      state.picker.loading = false;
      void account.recheck();
      return;
    }
    if (generation !== this.listGeneration) return;
    state.petList = pets;
    // Read back through the state, so later changes to an entry show.
    const listed = state.petList;
    const stored = this.storedPetId();
    const chosen =
      (stored && listed.find((entry) => entry.petIdentityId === stored || entry.id === stored)) ||
      listed[0];
    if (chosen) this.switchTo(chosen, false, { keepPicker: options.forPicker === true });
    this.unreadNotice(listed);
    if (account.vip) {
      const currentId = petIdOf(this.ports.pet.currentPet);
      for (const entry of listed) {
        if (!entry.animationReady || !petIdOf(entry) || petIdOf(entry) === currentId) continue;
        this.chain.sync(entry)?.catch(() => undefined);
      }
    }
    void this.prepareAvatars(listed, generation);
    state.picker.loading = false;
  }

  switchTo(entry: PetEntry, announce: boolean, { keepPicker = false } = {}): void {
    const { account, pet, notices, sounds, picker, state } = this.ports;
    const vip = account.vip;
    const petIdentityId = petIdOf(entry);
    const same = vip && petIdentityId === petIdOf(pet.currentPet) && pet.packVersion !== null;
    const syncs = vip && entry.petIdentityId !== '' && entry.animationReady;
    const fetch = syncs && !same;

    pet.showPet(entry, { keepPack: same });
    const generation = ++this.switchGeneration;
    state.picker.currentProgress = this.progress.entryOf(petIdentityId);
    this.remember(entry);

    if (syncs) {
      this.chain.sync(entry)?.then(
        (set) => {
          if (generation !== this.switchGeneration || !hasActions(set)) return;
          pet.useCustomPack(set, petIdentityId);
          if (announce) {
            notices.setSwitchNotice(
              entry.name + texts.selection.packEnabled,
              PACK_ENABLED_NOTICE_MS,
            );
          }
          if (!keepPicker) picker.close();
          this.diagnostic(
            'custom-ready',
            set.animationVersion || '',
            Object.keys(set.actions).join(','),
          );
        },
        () => {
          if (generation === this.switchGeneration) pet.dropCustomPack();
        },
      );
    }
    // While its pack is fetched the picker stays open and shows the download.
    if (!fetch && !keepPicker) picker.close();
    if (announce) {
      sounds.play('confirm', 0.18);
      const stockName = stockAppearance(entry.petType).species === 'varidora-dog' ? 'vu狗' : 'vu猫';
      notices.setSwitchNotice(
        same
          ? texts.selection.switchedTo + entry.name
          : texts.selection.preparing + entry.name + texts.selection.meanwhileUsing + stockName,
        SWITCH_NOTICE_MS,
      );
    }
  }

  // A newer pack for the current pet (a follow-up sync or a ready notice); anything else
  // changes nothing.
  applyPackUpdate(entry: PetEntry, set: CustomAnimationSet | null, announce: boolean): void {
    const { pet, notices } = this.ports;
    const petIdentityId = petIdOf(entry);
    if (!petIdentityId || petIdentityId !== petIdOf(pet.currentPet) || !hasActions(set)) return;
    const previousVersion = pet.packVersion;
    pet.useCustomPack(set, petIdentityId);
    if (announce && set.animationVersion && set.animationVersion !== previousVersion) {
      notices.setSwitchNotice(`${pet.currentPet.name}${texts.packUpdated}`, PACK_UPDATED_NOTICE_MS);
    }
  }

  async animationReady(event: Partial<AnimationReadyEvent>): Promise<void> {
    const { account, state } = this.ports;
    if (!account.signedIn || !account.vip) return;
    if (event.type === 'connected') {
      await this.loadPetList();
      return;
    }
    const petIdentityId = typeof event.petIdentityId === 'string' ? event.petIdentityId : '';
    if (!petIdentityId) return;
    const find = () => state.petList.find((entry) => petIdOf(entry) === petIdentityId);
    let entry = find();
    if (!entry) {
      await this.loadPetList();
      entry = find();
    }
    if (!entry) return;
    entry.animationReady = true;
    try {
      const set = await this.chain.sync(entry);
      this.applyPackUpdate(entry, set ?? null, true);
    } catch {
      // The pet keeps what it wears.
    }
  }

  // At start, the last pack from the host's store, before the network has answered.
  async restoreCachedPack(): Promise<void> {
    const { invoke, pet, afterViewUpdate } = this.ports;
    const stored = this.read(DEVICE_PET_KEY);
    if (!stored) return;
    const generation = this.switchGeneration;
    try {
      const set = await invoke('load_cached_custom_pet_animations', { petIdentityId: stored });
      if (!hasActions(set)) return;
      const metadata = this.savedDetails(stored);
      if (!metadata) return;
      // A switch made meanwhile has the last word.
      if (generation !== this.switchGeneration) return;
      pet.showPet(entryFromMetadata(metadata));
      await afterViewUpdate();
      if (generation !== this.switchGeneration) return;
      pet.useCustomPack(set, stored);
    } catch {
      // The list load brings the pack in a moment later.
    }
  }

  receiveProgress(payload: unknown): void {
    this.progress.receive(payload);
  }

  dispose(): void {
    this.switchGeneration += 1;
    this.listGeneration += 1;
    if (this.refreshTimer !== null) this.ports.timers.clearInterval(this.refreshTimer);
    this.refreshTimer = null;
    this.stopWatchingHidden?.();
    this.stopWatchingHidden = null;
    this.progress.dispose();
  }

  private listFailed(error: unknown): void {
    const { state } = this.ports;
    const stored = this.storedPetId();
    if (!stored) {
      state.picker.error = messageOf(error);
      return;
    }
    const metadata = this.savedDetails(stored);
    if (!metadata) {
      state.picker.error = texts.selection.unsynced;
      return;
    }
    state.petList = [entryFromMetadata(metadata)];
    this.switchTo(state.petList[0]!, false);
    state.picker.error = texts.selection.offline;
  }

  private unreadNotice(pets: readonly PetEntry[]): void {
    const { account, state, notices, wallClock } = this.ports;
    const entry = pets.find((pet) => pet.unreadCount > 0);
    if (!entry || !account.vip || state.quietForFullscreen || state.openPanel !== null) return;
    const key = unreadNoticeKey(entry);
    if (this.read(key) !== null) return;
    notices.setChatLink();
    notices.showNotice(entry.name + texts.selection.unread, UNREAD_NOTICE_MS);
    this.write(key, String(wallClock()));
  }

  private async prepareAvatars(pets: readonly PetEntry[], generation: number): Promise<void> {
    await Promise.all(
      pets.map(async (entry) => {
        if (!entry.avatar || entry.avatar.startsWith('data:')) return;
        let avatar = '';
        try {
          avatar = await this.ports.invoke('prepare_event_image', { url: entry.avatar });
        } catch {
          // The initial shows instead.
        }
        if (generation === this.listGeneration) entry.avatar = avatar;
      }),
    );
  }

  private remember(entry: PetEntry): void {
    const petIdentityId = petIdOf(entry);
    this.write(userPetKey(this.ports.account.current.uid), petIdentityId);
    this.write(DEVICE_PET_KEY, petIdentityId);
    const { name } = entry;
    if (!petIdentityId || !name || texts.selection.placeholderNames.some((n) => n === name)) return;
    const metadata: PetMetadata = {
      stableId: petIdentityId,
      name,
      petType: entry.petType,
      breed: entry.breed,
      avatar: entry.avatar,
    };
    this.write(PET_METADATA_KEY, JSON.stringify(metadata));
  }

  private storedPetId(): string {
    return this.read(userPetKey(this.ports.account.current.uid)) || this.read(DEVICE_PET_KEY) || '';
  }

  // The saved details, when they are those of `petId` and name it.
  private savedDetails(petId: string): PetMetadata | null {
    try {
      const parsed: unknown = JSON.parse(this.read(PET_METADATA_KEY) ?? 'null');
      if (typeof parsed !== 'object' || parsed === null) return null;
      const record = parsed as Record<string, unknown>;
      const metadata = {
        stableId: textOf(record.stableId),
        name: textOf(record.name),
        petType: textOf(record.petType),
        breed: textOf(record.breed),
        avatar: textOf(record.avatar),
      };
      return metadata.stableId === petId && metadata.name ? metadata : null;
    } catch {
      return null;
    }
  }

  private read(key: string): string | null {
    try {
      return this.ports.storage.getItem(key);
    } catch {
      return null;
    }
  }

  private write(key: string, value: string): void {
    try {
      this.ports.storage.setItem(key, value);
    } catch {
      // Without storage the choice lasts until the page closes.
    }
  }

  private diagnostic(stage: string, source: string, detail: string): void {
    this.ports
      .invoke('record_pet_video_diagnostic', { stage, source, detail })
      .catch(() => undefined);
  }
}
