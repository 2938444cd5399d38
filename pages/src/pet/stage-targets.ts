// Where on the stage a press or a double-click belongs to something other than the pet.
// Notices carry `data-pet-notice`, the context menu `data-context-menu`, and every panel
// `data-panel` with its name.

const CONTROLS = 'button, input, textarea, select';

export const CONTEXT_MENU_SELECTOR = '[data-context-menu]';

// A press here does not start a drag: notices, the menu, the login, settings and review panels.
export const NOT_A_DRAG_SELECTOR = [
  '[data-pet-notice]',
  CONTEXT_MENU_SELECTOR,
  '[data-panel="login"]',
  '[data-panel="settings"]',
  '[data-panel="review"]',
  CONTROLS,
].join(', ');

// A double-click here is no petting: the menu, any panel, a control.
export const NOT_A_REACTION_SELECTOR = [CONTEXT_MENU_SELECTOR, '[data-panel]', CONTROLS].join(', ');
