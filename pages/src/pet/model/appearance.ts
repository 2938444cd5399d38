// How the current pet looks on screen: which stock character, how big, how wide.

export type Species = 'varidora' | 'varidora-dog' | 'custom';
export type Ears = 'wide' | 'natural';

export interface Appearance {
  species: Species;
  build: 'standard';
  ears: Ears;
  tail: 'curved';
  pattern: 'none';
}

// The fields of a pet the pet window reads (a pet conversation entry, or the default pet).
export interface PetEntry {
  id: string;
  name: string;
  petIdentityId: string;
  avatar: string;
  petType: string;
  breed: string;
  animationReady: boolean;
  unreadCount: number;
}

// The id a pet's pack and stored choice go by.
export function petIdOf(pet: Pick<PetEntry, 'id' | 'petIdentityId'>): string {
  return pet.petIdentityId || pet.id;
}

export function isDogKind(petType: string): boolean {
  return petType.toLowerCase().includes('dog') || petType.includes('犬') || petType.includes('狗');
}

// The kind as the pages show it: the service speaks English ("cat", "dog") or Chinese; anything
// else is shown as it came.
export function petKindLabel(petType: string): string {
  if (isDogKind(petType)) return '狗';
  const kind = petType.trim();
  if (kind.toLowerCase() === 'cat' || kind.includes('猫')) return '猫';
  return kind;
}

export function stockAppearance(petType: string): Appearance {
  const dog = isDogKind(petType);
  return {
    species: dog ? 'varidora-dog' : 'varidora',
    build: 'standard',
    ears: dog ? 'wide' : 'natural',
    tail: 'curved',
    pattern: 'none',
  };
}

// While a custom pack is in use the pet keeps its kind's ears.
export function customAppearance(petType: string): Appearance {
  return { ...stockAppearance(petType), species: 'custom' };
}

export function defaultPet(kind = 'cat'): PetEntry {
  const dog = isDogKind(kind);
  return {
    id: 'bundled-default',
    name: dog ? 'vu狗' : 'vu猫',
    petIdentityId: '',
    avatar: '',
    petType: dog ? 'dog' : 'cat',
    breed: dog ? 'varidora-dog' : 'varidora',
    animationReady: false,
    unreadCount: 0,
  };
}

const PET_SIZES: Record<string, number> = { small: 220, standard: 280, large: 320 };

export function petSizeInPixels(petSize: unknown): number {
  return typeof petSize === 'string' && Object.hasOwn(PET_SIZES, petSize)
    ? PET_SIZES[petSize]!
    : 280;
}

const BUILD_SCALE = 1;

export function petBoxScale(appearance: Appearance): { horizontal: number; vertical: number } {
  const ears = appearance.ears === 'wide' ? 1.07 : 1;
  return { horizontal: BUILD_SCALE * ears, vertical: BUILD_SCALE };
}
