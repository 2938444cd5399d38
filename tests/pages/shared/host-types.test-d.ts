import { describe, expectTypeOf, it } from 'vitest';

import {
  currentWindow,
  invoke,
  listen,
  openFileDialog,
  type CustomAnimationSet,
  type PhysicalPosition,
  type Unlisten,
  type WindowDockResult,
} from '../../../pages/src/shared/host';

describe('invoke', () => {
  it('answers the result type of the command table', () => {
    expectTypeOf(invoke('should_quiet_for_fullscreen')).resolves.toEqualTypeOf<boolean>();
    expectTypeOf(invoke('current_window_dock')).resolves.toEqualTypeOf<WindowDockResult>();
    expectTypeOf(
      invoke('sync_custom_pet_animations', { petIdentityId: 'p1' }),
    ).resolves.toEqualTypeOf<CustomAnimationSet | null>();
    expectTypeOf(invoke('release_window_dock')).resolves.toEqualTypeOf<null>();
  });

  it('requires the arguments of the command table', () => {
    // @ts-expect-error velocityY is missing
    void invoke('throw_pet', { velocityX: 1 });
    // @ts-expect-error the arguments are required
    void invoke('prepare_event_image');
    // @ts-expect-error no such command
    void invoke('throw_the_pet');
    // @ts-expect-error a number is not text
    void invoke('cancel_pet_ai', { requestId: 7 });
  });

  it('accepts optional arguments left out or null', () => {
    void invoke('animate_pet_window', { targetX: 1, targetY: 2, arcHeight: 0 });
    void invoke('animate_pet_window', { targetX: 1, targetY: 2, arcHeight: 0, durationMs: null });
    void invoke('start_pet_ai', {
      requestId: 'r',
      question: 'q',
      conversationId: 'c',
      desktopContext: '',
    });
    void invoke('list_live_cameras');
  });
});

describe('listen', () => {
  it('hands each handler the payload type of its event', () => {
    void listen('pet-mode', (mode) => expectTypeOf(mode).toEqualTypeOf<string>());
    void listen('ai-chat-delta', (event) => expectTypeOf(event.delta).toEqualTypeOf<string>());
    expectTypeOf(listen('typing-intense', () => {})).resolves.toEqualTypeOf<Unlisten>();
    // @ts-expect-error no such event
    void listen('pet-moded', () => {});
  });
});

describe('window operations', () => {
  it('answers typed values', () => {
    expectTypeOf(currentWindow().outerPosition()).resolves.toEqualTypeOf<PhysicalPosition>();
    expectTypeOf(currentWindow().scaleFactor()).resolves.toEqualTypeOf<number>();
    expectTypeOf(
      openFileDialog({ filterName: '图片', extensions: ['png'] }),
    ).resolves.toEqualTypeOf<string | null>();
  });
});
