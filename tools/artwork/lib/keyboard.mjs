// A small rounded keyboard seen from slightly above, set on the floor in front of a pet.
import { group, lerpPoint, path, roundedPolygon } from './svg.mjs';

const ROWS = 3;
const COLUMNS = 9;

// Back edge is narrower than the front edge: a touch of perspective.
const TOP = {
  backLeft: [192, 520],
  backRight: [448, 520],
  frontLeft: [160, 596],
  frontRight: [480, 596],
};
const DEPTH = 30;

function onTop(u, v) {
  const back = lerpPoint(TOP.backLeft, TOP.backRight, u);
  const front = lerpPoint(TOP.frontLeft, TOP.frontRight, u);
  return lerpPoint(back, front, v);
}

export function keyboardGeometry() {
  const keys = [];
  const marginU = 0.045;
  const marginV = 0.12;
  const rowHeight = (1 - 2 * marginV) / (ROWS + 1);
  for (let row = 0; row < ROWS; row++) {
    const shift = row === 1 ? 0.5 : 0; // staggered rows, as on a real keyboard
    const columns = row === 1 ? COLUMNS - 1 : COLUMNS;
    const keyWidth = (1 - 2 * marginU) / COLUMNS;
    for (let column = 0; column < columns; column++) {
      const u0 = marginU + (column + shift) * keyWidth + keyWidth * 0.1;
      const u1 = u0 + keyWidth * 0.8;
      const v0 = marginV + row * rowHeight + rowHeight * 0.12;
      const v1 = v0 + rowHeight * 0.76;
      keys.push({ id: `${row}:${column}`, row, column, corners: [onTop(u0, v0), onTop(u1, v0), onTop(u1, v1), onTop(u0, v1)] });
    }
  }
  const v0 = marginV + ROWS * rowHeight + rowHeight * 0.12;
  const v1 = v0 + rowHeight * 0.76;
  keys.push({ id: 'space', row: ROWS, column: 0, corners: [onTop(0.28, v0), onTop(0.72, v0), onTop(0.72, v1), onTop(0.28, v1)] });
  return { keys, top: TOP, depth: DEPTH };
}

// Where a paw lands on a key (centre of the key's top face).
export function keyCentre(geometry, id) {
  const key = geometry.keys.find((k) => k.id === id);
  const [a, b, c, d] = key.corners;
  return [(a[0] + b[0] + c[0] + d[0]) / 4, (a[1] + b[1] + c[1] + d[1]) / 4];
}

const accent = { '0:0': '#ffb3c1', '0:8': '#a9dcc8', 'space': '#ffe3a6', '2:8': '#b9cdf5' };

export function drawKeyboard(geometry, pressed, outline) {
  const { top, depth } = geometry;
  const down = (p, dy) => [p[0], p[1] + dy];
  const body = roundedPolygon(
    [top.backLeft, top.backRight, top.frontRight, down(top.frontRight, depth), down(top.frontLeft, depth), top.frontLeft],
    [14, 14, 8, 14, 14, 8],
  );
  const face = roundedPolygon([top.backLeft, top.backRight, top.frontRight, top.frontLeft], 14);
  const parts = [
    path(body, { fill: '#c9c0d8', stroke: outline, 'stroke-width': 8, 'stroke-linejoin': 'round' }),
    path(face, { fill: '#f3eff8' }),
    path(`M${top.frontLeft[0] + 10} ${top.frontLeft[1] + 1}L${top.frontRight[0] - 10} ${top.frontRight[1] + 1}`, {
      stroke: '#ffffff',
      'stroke-width': 3,
      opacity: 0.8,
    }),
  ];
  for (const key of geometry.keys) {
    const press = pressed[key.id] ?? 0;
    const sink = 2.5 * press;
    const corners = key.corners.map((p) => [p[0], p[1] + sink]);
    const base = accent[key.id] ?? '#ffffff';
    const side = corners.map((p) => [p[0], p[1] + 5 - sink]);
    parts.push(
      group([
        path(roundedPolygon([corners[0], corners[1], side[2], side[3]], 4), { fill: '#b9b0c9' }),
        path(roundedPolygon(corners, 4), {
          fill: base,
          stroke: '#8f86a3',
          'stroke-width': 1.5,
          opacity: 1,
        }),
        press > 0 ? path(roundedPolygon(corners, 4), { fill: '#6d5f8a', opacity: 0.28 * press }) : '',
      ]),
    );
  }
  return parts.join('');
}
