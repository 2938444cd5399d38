import { describe, expect, it } from 'vitest';

import { PetWindowSizer, petWindowSize } from '../../../../pages/src/pet/movement/window-size';
import { fakeHost, settle } from '../../support/pet-fakes';

describe('the window-size rule', () => {
  it.each([
    // petSize, panel or menu, notice, kind → width × height
    [280, false, false, 'default', 280, 280],
    [220, false, false, 'default', 220, 220],
    [320, false, false, 'default', 320, 320],
    [280, false, true, 'default', 280, 366],
    [280, false, true, 'typing-care', 280, 412],
    [220, false, true, 'default', 220, 306],
    [320, false, true, 'typing-care', 320, 452],
    [280, true, false, 'default', 610, 370],
    [220, true, false, 'default', 550, 370],
    [320, true, false, 'default', 650, 370],
    // A panel or the menu decides alone; the notice adds nothing then.
    [280, true, true, 'typing-care', 610, 370],
    [320, true, true, 'default', 650, 370],
    // The kind alone changes nothing while no notice shows.
    [280, false, false, 'typing-care', 280, 280],
  ] as const)(
    'pet %i, panel %s, notice %s (%s) → %i × %i',
    (petSize, panelOrMenuOpen, noticeShowing, noticeKind, width, height) => {
      expect(petWindowSize({ petSize, panelOrMenuOpen, noticeShowing, noticeKind })).toEqual({
        width,
        height,
      });
    },
  );
});

describe('asking the host for the size', () => {
  const base = {
    petSize: 280,
    panelOrMenuOpen: false,
    noticeShowing: false,
    noticeKind: 'default',
  } as const;

  it('asks once at start and again only when an input changes, anchored right', async () => {
    const host = fakeHost();
    host.handle('resize_pet_window', () => null);
    const sizer = new PetWindowSizer({ invoke: host.invoke, docked: () => false });
    await sizer.update(base);
    await sizer.update(base);
    await sizer.update({ ...base, petSize: 320 });
    await sizer.update({ ...base, petSize: 320, panelOrMenuOpen: true });
    await sizer.update({ ...base, petSize: 320, panelOrMenuOpen: true });
    expect(host.callsOf('resize_pet_window')).toEqual([
      { width: 280, height: 280, anchor: 'right' },
      { width: 320, height: 320, anchor: 'right' },
      { width: 650, height: 370, anchor: 'right' },
    ]);
    expect(host.callsOf('follow_docked_window')).toEqual([]);
  });

  it('keeps a docked pet on its window after each resize, even when the resize failed', async () => {
    const host = fakeHost();
    host.handle('resize_pet_window', () => {
      throw new Error('找不到桌宠窗口');
    });
    const sizer = new PetWindowSizer({ invoke: host.invoke, docked: () => true });
    await expect(sizer.update(base)).resolves.toBeUndefined();
    await expect(sizer.update({ ...base, noticeShowing: true })).resolves.toBeUndefined();
    await settle();
    expect(host.calls.map((call) => call.command)).toEqual([
      'resize_pet_window',
      'follow_docked_window',
      'resize_pet_window',
      'follow_docked_window',
    ]);
  });
});
