// Interface icons in a pixel-art style, and the application icon (the cat's face on a rounded tile).
import { catHeadArt } from './cat.mjs';
import { ICON_GRID, ICON_SCALE } from './manifest.mjs';
import { linearGradient, num, radialGradient } from './svg.mjs';

const ink = '#5b3f35';
const palette = {
  arrow: { x: ink },
  check: { x: '#34a866', s: '#23794a' },
  close: { x: ink },
};

// 15 × 15 cells; '.' is transparent, other letters name colours of the icon's palette.
const pixels = {
  'arrow-right': [
    '...............',
    '...............',
    '...............',
    '.........x.....',
    '.........xx....',
    '.........xxx...',
    '..xxxxxxxxxxx..',
    '..xxxxxxxxxxxx.',
    '..xxxxxxxxxxx..',
    '.........xxx...',
    '.........xx....',
    '.........x.....',
    '...............',
    '...............',
    '...............',
  ],
  check: [
    '...............',
    '...............',
    '...............',
    '............xx.',
    '...........xxx.',
    '..........xxxs.',
    '.........xxxs..',
    '.xx.....xxxs...',
    '.xxx...xxxs....',
    '.sxxx.xxxs.....',
    '..sxxxxxs......',
    '...sxxxs.......',
    '....sxs........',
    '.....s.........',
    '...............',
  ],
  close: [
    '...............',
    '...............',
    '..xx.......xx..',
    '..xxx.....xxx..',
    '...xxx...xxx...',
    '....xxx.xxx....',
    '.....xxxxx.....',
    '......xxx......',
    '.....xxxxx.....',
    '....xxx.xxx....',
    '...xxx...xxx...',
    '..xxx.....xxx..',
    '..xx.......xx..',
    '...............',
    '...............',
  ],
};

export function pixelIconSvg(name) {
  const rows = pixels[name];
  const colours = palette[name === 'arrow-right' ? 'arrow' : name];
  if (rows.length !== ICON_GRID || rows.some((row) => row.length !== ICON_GRID)) {
    throw new Error(`icon ${name} is not ${ICON_GRID} × ${ICON_GRID}`);
  }
  const size = ICON_GRID * ICON_SCALE;
  const cells = [];
  rows.forEach((row, y) => {
    [...row].forEach((cell, x) => {
      if (cell === '.') return;
      const fill = colours[cell];
      if (!fill) throw new Error(`icon ${name} uses unknown colour ${cell}`);
      cells.push(`<rect x="${x * ICON_SCALE}" y="${y * ICON_SCALE}" width="${ICON_SCALE}" height="${ICON_SCALE}" fill="${fill}"/>`);
    });
  });
  // crispEdges keeps every cell on whole device pixels
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" shape-rendering="crispEdges">${cells.join('')}</svg>`;
}

export const pixelIconNames = Object.keys(pixels);

export function appIconSvg(size = 256) {
  const head = catHeadArt({ lookX: 0.1 });
  const { left, top, right, bottom } = head.bounds;
  const scale = (size * 0.82) / (right - left);
  const centreX = (left + right) / 2;
  const centreY = (top + bottom) / 2;
  const radius = size * 0.23;
  const inset = size * 0.04;
  const tile = `<rect x="${num(inset)}" y="${num(inset)}" width="${num(size - 2 * inset)}" height="${num(size - 2 * inset)}" rx="${num(radius)}"`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}"><defs>${[
    ...head.definitions,
    linearGradient('tile', [
      [0, '#bff0e6'],
      [1, '#6cc8bb'],
    ]),
    radialGradient('tileShine', [
      [0, '#ffffff', 0.55],
      [1, '#ffffff', 0],
    ], { cx: 0.3, cy: 0.18, r: 0.6 }),
  ].join('')}</defs>${tile} fill="url(#tile)"/>${tile} fill="url(#tileShine)"/>${tile} fill="none" stroke="#3f9e92" stroke-opacity="0.55" stroke-width="${num(size * 0.012)}"/><g transform="translate(${num(size / 2)} ${num(size * 0.53)}) scale(${num(scale * 1000) / 1000}) translate(${num(-centreX)} ${num(-centreY)})">${head.body}</g></svg>`;
}
