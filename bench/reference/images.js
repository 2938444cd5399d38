// Swaps the frames in one image element at the everyday set's pace.
import { SOURCES, decodeAll } from './frames.js';

const PLAYED_INTERVAL_MS = 152;
const element = document.getElementById('frame');

decodeAll().then((decoded) => {
  window.referenceFrames = decoded;
  let index = 0;
  element.src = SOURCES[0];
  setInterval(() => {
    index = (index + 1) % SOURCES.length;
    element.src = SOURCES[index];
  }, PLAYED_INTERVAL_MS);
  document.body.dataset.ready = '1';
});
