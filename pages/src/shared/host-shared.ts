// Pure helpers shared by the real bridge and its fake; nothing here talks to the host.

import type { FileDialogOptions, ToolkitCommandMap } from './host-protocol';

// The DOM event a call goes out on; the host's relay script forwards it.
export const INVOKE_EVENT = 'purrlo:invoke';

// The host's file protocol; it only serves files inside the roots it allows.
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export function fileDialogArguments(
  options: FileDialogOptions,
): ToolkitCommandMap['toolkit:open_file_dialog']['args'] {
  const extensions = options.extensions.map((extension) => extension.replace(/^\./, ''));
  if (extensions.some((extension) => extension === '' || extension.includes(','))) {
    throw new Error(`invalid file dialog extensions: ${JSON.stringify(options.extensions)}`);
  }
  return { filterName: options.filterName, extensions: extensions.join(',') };
}
