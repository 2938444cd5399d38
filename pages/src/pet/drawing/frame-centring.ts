// Custom frames are not always centred in their images: the drawn pet is shifted so that its
// visible body (or, for petting, the base it stands on) sits in the middle.

export interface PixelData {
  width: number;
  height: number;
  // RGBA, row by row.
  data: ArrayLike<number>;
}

const VISIBLE_ALPHA = 16;
const OFFSET_LIMIT = 0.18;

function limitedOffset(width: number, smallest: number, largest: number): number {
  const offset = width / 2 - (smallest + largest + 1) / 2;
  const limit = width * OFFSET_LIMIT;
  return Math.max(-limit, Math.min(limit, offset));
}

function columnExtent(pixels: PixelData, fromRow: number, toRow: number): [number, number] | null {
  let smallest = Infinity;
  let largest = -Infinity;
  for (let y = fromRow; y <= toRow; y += 1) {
    for (let x = 0; x < pixels.width; x += 1) {
      if (pixels.data[(y * pixels.width + x) * 4 + 3]! > VISIBLE_ALPHA) {
        if (x < smallest) smallest = x;
        if (x > largest) largest = x;
      }
    }
  }
  return smallest === Infinity ? null : [smallest, largest];
}

// Offset in image pixels that centres everything visible.
export function fullExtentOffset(pixels: PixelData): number {
  const extent = columnExtent(pixels, 0, pixels.height - 1);
  return extent ? limitedOffset(pixels.width, ...extent) : 0;
}

// Offset that centres the lowest band of the image (8 % of its height), where the pet stands.
export function baseBandOffset(pixels: PixelData): number {
  let lowest = -1;
  for (let y = pixels.height - 1; y >= 0 && lowest < 0; y -= 1) {
    for (let x = 0; x < pixels.width; x += 1) {
      if (pixels.data[(y * pixels.width + x) * 4 + 3]! > VISIBLE_ALPHA) {
        lowest = y;
        break;
      }
    }
  }
  if (lowest < 0) return 0;
  const top = Math.max(0, lowest - Math.round(pixels.height * 0.08));
  const extent = columnExtent(pixels, top, lowest);
  return extent ? limitedOffset(pixels.width, ...extent) : 0;
}
