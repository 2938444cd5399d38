// Every file the generator writes and the check expects, with what it must be. Paths are relative to
// the repository root. Plain data: the check reads this without the generator's dependencies.

export const PUBLIC = 'pages/public';
export const FRAME_SIZE = 640;

const numbered = (count, first, name) => Array.from({ length: count }, (_, i) => name(i + first));
const pad = (n, width) => String(n).padStart(width, '0');

// Loops the renderer cycles through; `pose` names the motion in lib/motion.mjs, `species` the drawing.
export const loops = [
  {
    name: 'cat everyday',
    species: 'cat',
    pose: 'catEveryday',
    files: numbered(25, 0, (n) => `${PUBLIC}/pet/varidora/petting/${pad(n, 3)}.png`),
  },
  {
    name: 'cat typing',
    species: 'cat',
    pose: 'catTyping',
    files: numbered(90, 1, (n) => `${PUBLIC}/pet/varidora/typing-h3/frame_${pad(n, 4)}.png`),
  },
  {
    name: 'dog idle',
    species: 'dog',
    pose: 'dogIdle',
    files: numbered(8, 1, (n) => `${PUBLIC}/pet-frames-dog/varidora-dog/idle/key-${pad(n, 2)}.png`),
  },
  {
    name: 'dog typing',
    species: 'dog',
    pose: 'dogTyping',
    files: numbered(90, 1, (n) => `${PUBLIC}/pet-frames-dog/varidora-dog/typing-h3/frame_${pad(n, 4)}.png`),
  },
];

// Single pictures: the dog's still is the first pose of its idle loop.
export const stills = [
  { name: 'dog still', species: 'dog', pose: 'dogIdle', time: 0, file: `${PUBLIC}/pet/varidora-dog/default/idle.png`, size: FRAME_SIZE },
];

// Pixel icons are drawn on a 15 × 15 grid at two device pixels per cell, so they stay crisp at
// their 15 px display size on 1x and 2x screens.
export const ICON_GRID = 15;
export const ICON_SCALE = 2;
export const icons = ['arrow-right', 'check', 'close'].map((name) => ({
  name,
  file: `${PUBLIC}/ui/pixmoth/${name}.png`,
  size: ICON_GRID * ICON_SCALE,
}));

export const appIcons = [
  { file: `${PUBLIC}/app-icon.png`, size: 256 },
  { file: 'assets/icons/app-icon.png', size: 256 },
];

export const sounds = ['open', 'close', 'confirm', 'tap', 'event'].map((name) => ({
  name,
  file: `${PUBLIC}/audio/${name}.ogg`,
}));
