// The 25 everyday frames, already at the pet's displayed size (the bench script scales them).
export const SOURCES = Array.from(
  { length: 25 },
  (_, index) => `frames/${String(index).padStart(3, '0')}.png`,
);

export function decodeAll() {
  return Promise.all(
    SOURCES.map((source) => {
      const image = new Image();
      image.src = source;
      return image.decode().then(() => image);
    }),
  );
}
