// Custom pack syncs run one at a time, in the order asked for: each waits until every earlier one
// has finished, however it ended. Asking again for a pet that is still syncing collapses into one
// further sync once the running one settles, whose answer goes to `followUpAnswered`.

import type { CustomAnimationSet } from '../../shared/host';
import { petIdOf, type PetEntry } from '../model/appearance';
import type { Invoke } from '../../shared/ports';

export type SyncAnswer = Promise<CustomAnimationSet | null>;

export interface SyncChainPorts {
  invoke: Invoke;
  followUpAnswered(pet: PetEntry, set: CustomAnimationSet | null): void;
}

export class SyncChain {
  private readonly ports: SyncChainPorts;
  private tail: Promise<unknown> = Promise.resolve();
  private readonly inFlight = new Map<string, SyncAnswer>();
  private readonly followUps = new Map<string, PetEntry>();

  constructor(ports: SyncChainPorts) {
    this.ports = ports;
  }

  // Null for a pet without a pet id: there is nothing to sync.
  sync(pet: PetEntry): SyncAnswer | null {
    const petIdentityId = petIdOf(pet);
    if (!petIdentityId) return null;
    const running = this.inFlight.get(petIdentityId);
    if (running) {
      this.followUps.set(petIdentityId, pet);
      return running;
    }
    const request = this.tail.then(() =>
      this.ports.invoke('sync_custom_pet_animations', { petIdentityId }),
    );
    this.tail = request.catch(() => undefined);
    this.inFlight.set(petIdentityId, request);
    const settled = () => this.settled(petIdentityId, request);
    request.then(settled, settled);
    return request;
  }

  private settled(petIdentityId: string, request: SyncAnswer): void {
    if (this.inFlight.get(petIdentityId) === request) this.inFlight.delete(petIdentityId);
    const followUp = this.followUps.get(petIdentityId);
    if (!followUp) return;
    this.followUps.delete(petIdentityId);
    this.sync(followUp)?.then(
      (set) => this.ports.followUpAnswered(followUp, set),
      // A failed follow-up leaves the pet as it is.
      () => undefined,
    );
  }
}
