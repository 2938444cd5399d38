// The pet's behaviour states: what each one shows, how strongly it holds, how long one
// performance lasts and which states may follow it.

export type CustomAction =
  'idle' | 'walk' | 'alert' | 'play' | 'sleep' | 'petting' | 'typing' | 'eat' | 'drink';

export interface BehaviourState {
  // The animation key the renderer shows; several states share one.
  readonly animation: string;
  // Higher wins without force.
  readonly priority: number;
  // Nominal length of one performance in ms; 0 = no fixed end. Whoever enters a state times it.
  readonly duration: number;
  // Descriptive only: every frame set cycles.
  readonly loop: boolean;
  readonly transitions: readonly string[];
  // The key under which a custom animation pack is looked up.
  readonly customAction: CustomAction;
}

function state(
  animation: string,
  priority: number,
  duration: number,
  loop: boolean,
  transitions: readonly string[],
  customAction: CustomAction,
): BehaviourState {
  return Object.freeze({
    animation,
    priority,
    duration,
    loop,
    transitions: Object.freeze([...transitions]),
    customAction,
  });
}

const DOCK_STATES = ['window_top', 'window_side', 'desktop_item'];

export const BEHAVIOUR_TABLE = Object.freeze({
  idle: state(
    'idle',
    0,
    0,
    true,
    ['walk', 'curious', 'stretch', 'rest', 'roam', 'happy', 'typing', 'dragged'],
    'idle',
  ),
  walk: state('walk', 10, 0, true, ['idle', 'dragged', 'fall', ...DOCK_STATES], 'walk'),
  curious: state('curious', 10, 3200, false, ['idle', 'dragged'], 'alert'),
  stretch: state('stretch', 10, 3200, false, ['idle', 'dragged'], 'play'),
  rest: state('rest', 10, 5600, true, ['idle', 'dragged'], 'sleep'),
  roam: state('roam', 10, 3200, false, ['idle', 'dragged'], 'play'),
  happy: state('happy', 30, 1800, false, ['idle', 'dragged'], 'petting'),
  typing: state('typing', 95, 3100, true, ['idle', 'dragged'], 'typing'),
  dragged: state('walk', 80, 0, true, ['fall', 'idle', ...DOCK_STATES], 'walk'),
  fall: state('fall', 70, 900, false, ['land', 'idle'], 'play'),
  land: state('land', 60, 700, false, ['idle', 'walk'], 'alert'),
  thrown: state('fall', 85, 1200, false, ['land', 'idle'], 'play'),
  window_top: state('window_top', 40, 0, true, ['idle', 'walk', 'dragged', 'window_peek'], 'idle'),
  window_side: state('window_side', 40, 0, true, ['idle', 'dragged', 'window_climb'], 'idle'),
  window_peek: state('window_peek', 35, 3000, false, ['window_top', 'idle', 'dragged'], 'alert'),
  window_climb: state('window_climb', 35, 3200, false, ['window_side', 'idle', 'dragged'], 'walk'),
  desktop_item: state('desktop_item', 40, 0, true, ['idle', 'dragged'], 'alert'),
  mouse_chase: state('roam', 25, 3200, false, ['idle', 'dragged'], 'play'),
  eat: state('eat', 100, 6500, true, ['idle'], 'eat'),
  drink: state('drink', 100, 6500, true, ['idle'], 'drink'),
  litter: state('curious', 100, 5200, false, ['idle'], 'alert'),
  move: state('walk', 70, 3200, false, ['idle'], 'walk'),
  groom: state('happy', 90, 4800, false, ['idle'], 'petting'),
  sleep: state('sleep', 100, 6500, true, ['idle'], 'sleep'),
  play: state('play', 100, 6500, true, ['idle'], 'play'),
  alert: state('alert', 110, 6500, true, ['idle'], 'alert'),
});

export type BehaviourStateName = keyof typeof BEHAVIOUR_TABLE;

export const BEHAVIOUR_STATE_NAMES = Object.freeze(
  Object.keys(BEHAVIOUR_TABLE) as BehaviourStateName[],
);

// The autonomous behaviours of the idle scheduler, in this order.
export const IDLE_BEHAVIOUR_POOL: readonly BehaviourStateName[] = Object.freeze([
  'curious',
  'rest',
  'roam',
]);

// The nine states the animation review offers, in its order (labels live in texts.ts).
export const REVIEW_STATES: readonly BehaviourStateName[] = Object.freeze([
  'idle',
  'happy',
  'eat',
  'drink',
  'play',
  'alert',
  'sleep',
  'walk',
  'typing',
]);

export function isBehaviourStateName(name: unknown): name is BehaviourStateName {
  return typeof name === 'string' && Object.hasOwn(BEHAVIOUR_TABLE, name);
}

// Any name outside the table (empty, misspelt, not text) means idle; it is never an error.
export function normaliseStateName(name: unknown): BehaviourStateName {
  return isBehaviourStateName(name) ? name : 'idle';
}

export function behaviourOf(name: unknown): BehaviourState {
  return BEHAVIOUR_TABLE[normaliseStateName(name)];
}

export function canTransition(from: unknown, to: unknown, force = false): boolean {
  if (force) return true;
  const fromName = normaliseStateName(from);
  const toName = normaliseStateName(to);
  if (fromName === toName) return true;
  const fromState = BEHAVIOUR_TABLE[fromName];
  return (
    fromState.transitions.includes(toName) || BEHAVIOUR_TABLE[toName].priority > fromState.priority
  );
}
