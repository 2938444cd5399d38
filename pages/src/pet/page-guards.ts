// The pet window is a transparent, chrome-less window: the platform's own context menu, text
// selection and native dragging of images or text would all look like glitches over the desktop.
// The pet's own menu and window drag are built on pointer events and are not affected.
export function installPetPageGuards(target: Document = document): void {
  target.addEventListener('contextmenu', (event) => event.preventDefault());
  target.addEventListener('dragstart', (event) => event.preventDefault());
}
