// Draws 124 frames (the 25 everyday frames cycled) on a canvas at 24 frames per second, only when
// the time-derived index changes.
import { decodeAll } from './frames.js';

const FRAME_COUNT = 124;
const FRAMES_PER_SECOND = 24;
const canvas = document.getElementById('frame');
const context = canvas.getContext('2d', { alpha: true, desynchronized: true });

decodeAll().then((decoded) => {
  const start = performance.now();
  let last = -1;
  const tick = () => {
    const index =
      Math.round(((performance.now() - start) * FRAMES_PER_SECOND) / 1000) % FRAME_COUNT;
    if (index !== last) {
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.drawImage(decoded[index % decoded.length], 0, 0);
      last = index;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  document.body.dataset.ready = '1';
});
