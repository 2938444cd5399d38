import { describe, expect, it } from 'vitest';

import {
  baseBandOffset,
  fullExtentOffset,
  type PixelData,
} from '../../../../pages/src/pet/drawing/frame-centring';

// A width × height image, transparent except for the given rectangles (x, y, w, h, alpha).
function image(width: number, height: number, ...rects: number[][]): PixelData {
  const data = new Uint8ClampedArray(width * height * 4);
  for (const [x0, y0, w, h, alpha = 255] of rects) {
    for (let y = y0!; y < y0! + h!; y += 1) {
      for (let x = x0!; x < x0! + w!; x += 1) data[(y * width + x) * 4 + 3] = alpha;
    }
  }
  return { width, height, data };
}

describe('full-extent centring', () => {
  it.each([
    ['a centred body', image(100, 100, [40, 10, 20, 80]), 0],
    ['a body on the left', image(200, 100, [70, 10, 20, 80]), 20],
    ['a body on the right', image(200, 100, [115, 10, 20, 80]), -25],
    ['a body far to the right, limited to 18 %', image(100, 100, [90, 10, 10, 80]), -18],
    ['a body far to the left, limited to 18 %', image(100, 100, [0, 10, 5, 80]), 18],
    ['nothing visible', image(100, 100), 0],
    ['only faint pixels (alpha 16)', image(100, 100, [0, 0, 30, 30, 16]), 0],
    ['one pixel at column 0', image(100, 100, [0, 50, 1, 1, 17]), 18],
    ['a body and its far tail', image(100, 100, [30, 10, 20, 80], [70, 80, 10, 5]), -5],
  ])('of %s is %d', (_case, pixels, offset) => {
    expect(fullExtentOffset(pixels)).toBeCloseTo(offset, 9);
  });
});

describe('base-band centring', () => {
  it.each([
    // Head far right, feet centred on 30..50 in the lowest 8 rows: the feet decide.
    ['feet under a leaning body', image(100, 100, [60, 0, 40, 60], [30, 70, 20, 30]), 10],
    // The band reaches round(100 × 0.08) = 8 rows above the lowest visible row (89): rows 81-89.
    ['a band of 8 rows', image(100, 100, [10, 80, 10, 1], [40, 81, 20, 9]), 0],
    ['a band including row 81', image(100, 100, [10, 81, 10, 1], [40, 82, 20, 8]), 15],
    ['nothing visible', image(100, 100), 0],
    ['a band limited to 18 %', image(100, 100, [95, 90, 5, 10]), -18],
    ['a band of one row in a tiny image, limited', image(10, 3, [0, 0, 2, 3]), 1.8],
  ])('of %s is %d', (_case, pixels, offset) => {
    expect(baseBandOffset(pixels)).toBeCloseTo(offset, 9);
  });
});
