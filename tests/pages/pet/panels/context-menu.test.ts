import { describe, expect, it } from 'vitest';

import {
  keepMenuInside,
  menuAnchor,
  menuItems,
  ContextMenu,
} from '../../../../pages/src/pet/panels/context-menu';
import { PanelSwitch } from '../../../../pages/src/pet/model/panels';
import { fakeHost, settle } from '../../support/pet-fakes';

describe('where the context menu opens', () => {
  it.each([
    // pointer, window now, pet size, anchor in the widened window
    [{ x: 10, y: 20 }, { width: 280, height: 280 }, 280, { x: 340, y: 110 }],
    [{ x: 10, y: 20 }, { width: 220, height: 220 }, 220, { x: 340, y: 170 }],
    [{ x: 10, y: 20 }, { width: 320, height: 320 }, 320, { x: 340, y: 70 }],
    [{ x: 300, y: 200 }, { width: 650, height: 370 }, 320, { x: 300, y: 200 }],
    // Already widened by the login dialog: the pointer is where it is.
    [{ x: 500, y: 300 }, { width: 610, height: 370 }, 280, { x: 500, y: 300 }],
    // A notice made the window taller than the pet.
    [{ x: 100, y: 150 }, { width: 280, height: 366 }, 280, { x: 430, y: 154 }],
  ])('pointer %o in a %o window with a %i px pet goes to %o', (pointer, now, size, anchor) => {
    expect(menuAnchor(pointer, now, size)).toEqual(anchor);
  });

  it.each([
    // anchor, menu size, pet size, kept at
    [{ x: 340, y: 110 }, { width: 122, height: 250 }, 280, { x: 340, y: 110 }],
    // Near the bottom-right corner of the pet: pulled in 6 px from the widened window's edges.
    [{ x: 600, y: 360 }, { width: 122, height: 250 }, 280, { x: 482, y: 114 }],
    [{ x: 600, y: 360 }, { width: 122, height: 250 }, 320, { x: 522, y: 114 }],
    [{ x: 2, y: -5 }, { width: 122, height: 250 }, 280, { x: 6, y: 6 }],
    // A menu taller than the window keeps its top edge in view.
    [{ x: 100, y: 100 }, { width: 122, height: 400 }, 220, { x: 100, y: 6 }],
  ])('anchor %o with a %o menu beside a %i px pet is kept at %o', (anchor, menu, size, kept) => {
    expect(keepMenuInside(anchor, menu, size)).toEqual(kept);
  });
});

describe('the context menu entries', () => {
  const labels = (signedIn: boolean, name: string) =>
    menuItems(signedIn, name).map((item) => (item.kind === 'entry' ? item.label : '—'));

  it.each([
    [
      false,
      'vu猫',
      [
        '问问宠物',
        '当前宠物：vu猫',
        '—',
        '扫码登录',
        '—',
        '设置',
        '关于 Purrlo',
        '移到右下角',
        '退出',
      ],
    ],
    [true, '', ['问问宠物', '当前宠物：未选择', '—', '设置', '关于 Purrlo', '移到右下角', '退出']],
  ])('signed in %s with pet "%s" lists %o', (signedIn, name, expected) => {
    expect(labels(signedIn, name)).toEqual(expected);
  });

  it('draws only "退出" as dangerous', () => {
    const dangerous = menuItems(false, 'x').filter((item) => item.kind === 'entry' && item.danger);
    expect(dangerous).toEqual([{ kind: 'entry', action: 'quit', label: '退出', danger: true }]);
  });

  it.each([
    ['resetPosition', 'reset_position'],
    ['quit', 'quit'],
  ] as const)('"%s" closes the menu and asks the host for %s', async (action, hostAction) => {
    const state = { openPanel: null as never, panelUnderMenu: null, menuAnchor: { x: 0, y: 0 } };
    const panels = new PanelSwitch(state);
    const host = fakeHost();
    host.handle('desktop_action', () => {
      throw new Error('不可用');
    });
    const focused: string[] = [];
    const menu = new ContextMenu({
      panel: panels.port('contextMenu'),
      state,
      invoke: host.invoke,
      focusWindow: () => focused.push('focus'),
      actions: {
        askPet: () => undefined,
        pickPet: () => undefined,
        signIn: () => undefined,
        settings: () => undefined,
        about: () => undefined,
      },
    });
    menu.openAt({ x: 10, y: 20 }, { width: 280, height: 280 }, 280);
    expect([state.openPanel, state.menuAnchor, focused]).toEqual([
      'contextMenu',
      { x: 340, y: 110 },
      ['focus'],
    ]);
    menu.choose(action);
    await settle();
    expect(state.openPanel).toBe(null);
    expect(host.callsOf('desktop_action')).toEqual([{ action: hostAction }]);
  });
});
