// The pet window's ports in the web view: images, canvas, audio, display refresh and pointer
// listeners. The only module of the pet's logic that touches the DOM.

import { nextTick } from 'vue';

import { convertFileSrc, currentWindow, invoke, listen } from '../shared/host';
import type { CanvasSurface } from './canvas-player';
import type { DecodedFrame } from './custom-frames';
import type { WindowPointerHandlers } from './drag-tracker';
import type { PixelData } from './frame-centring';
import type { PetWindowPorts } from './pet-window';
import { browserTimers } from './ports';

export async function decodeImage(source: string): Promise<DecodedFrame> {
  const image = new Image();
  image.decoding = 'async';
  image.src = source;
  await image.decode();
  return { source, image, width: image.naturalWidth, height: image.naturalHeight };
}

export function readPixels(frame: DecodedFrame): PixelData | null {
  if (!(frame.width > 0 && frame.height > 0)) return null;
  const canvas = document.createElement('canvas');
  canvas.width = frame.width;
  canvas.height = frame.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(frame.image, 0, 0);
  return context.getImageData(0, 0, frame.width, frame.height);
}

const PRIMARY_BUTTON = 1;

function listenOnWindow(handlers: WindowPointerHandlers): () => void {
  const move = (event: PointerEvent) =>
    handlers.move(
      event.pointerId,
      event.screenX,
      event.screenY,
      (event.buttons & PRIMARY_BUTTON) !== 0,
    );
  const end = (event: PointerEvent) => handlers.end(event.pointerId);
  const focus = () => handlers.focusReturned();
  // Crossings carry the button state too, so a release the page never saw shows in them.
  const moves = ['pointermove', 'pointerover', 'pointerout'] as const;
  for (const type of moves) window.addEventListener(type, move, true);
  window.addEventListener('pointerup', end, true);
  window.addEventListener('pointercancel', end, true);
  window.addEventListener('focus', focus);
  return () => {
    for (const type of moves) window.removeEventListener(type, move, true);
    window.removeEventListener('pointerup', end, true);
    window.removeEventListener('pointercancel', end, true);
    window.removeEventListener('focus', focus);
  };
}

// Loading the first clip starts the web view's media stack, which on a cold start holds up the
// pet's first frame by about a second; the clips load once the pet is up, or when first played.
const SOUND_LOAD_DELAY_MS = 3000;

export function createSoundClip(source: string): HTMLAudioElement {
  const audio = new Audio();
  audio.preload = 'auto';
  const attach = () => {
    if (!audio.getAttribute('src')) audio.src = source;
  };
  window.setTimeout(attach, SOUND_LOAD_DELAY_MS);
  const play = audio.play.bind(audio);
  audio.play = () => {
    attach();
    return play();
  };
  return audio;
}

export function browserPorts(canvas: () => HTMLCanvasElement | null): PetWindowPorts {
  const hostWindow = currentWindow();
  return {
    invoke,
    listen,
    window: hostWindow,
    convertFileSrc,
    timers: browserTimers,
    clock: () => performance.now(),
    wallClock: () => Date.now(),
    random: Math.random,
    afterViewUpdate: () => nextTick(),
    decodeImage,
    readPixels,
    drawingContext: (): CanvasSurface | null =>
      canvas()?.getContext('2d', { alpha: true, desynchronized: true }) ?? null,
    requestFrame: (callback) => window.requestAnimationFrame(callback),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle as number),
    createSoundClip,
    listenOnWindow,
    setTitle: (title) => {
      document.title = title;
      // A window that keeps its old title still draws the pet.
      hostWindow.setTitle(title).catch(() => undefined);
    },
  };
}
