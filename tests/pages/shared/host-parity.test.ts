// @vitest-environment node
import { describe, expect, it } from 'vitest';

import {
  compareCommands,
  compareEvents,
  readHostTable,
  readPageProtocol,
  type HostTable,
} from '../support/host-parity';

const PROTOCOL = new URL('../../../pages/src/shared/host-protocol.ts', import.meta.url);
const HOST_TABLE = new URL('../../../pages/src/shared/host-commands.json', import.meta.url);

// Declared by the pages for features whose host side has not been built yet. A name leaves this
// list when the host gains it; the test fails until it does.
const notYetOnHost = {
  commands: [] as string[],
  events: [] as string[],
};

describe('the pages and the host agree on the boundary', () => {
  const host = readHostTable(HOST_TABLE);
  const page = readPageProtocol(decodeURIComponent(PROTOCOL.pathname));

  it('reads both sides', () => {
    // A reader that found nothing would make every comparison below vacuous.
    expect(host.commands.length).toBeGreaterThan(0);
    expect(page.commands.get('resize_pet_window')).toEqual(
      new Map([
        ['width', { kind: 'number', optional: false }],
        ['height', { kind: 'number', optional: false }],
        ['anchor', { kind: 'string', optional: true }],
      ]),
    );
    expect(page.events.has('typing-intense')).toBe(true);
  });

  it('declares every command with the keys, types and optionality of the host', () => {
    expect(compareCommands(host, page, notYetOnHost.commands)).toEqual([]);
  });

  it('sends and hears the same events', () => {
    expect(compareEvents(host, page, notYetOnHost.events)).toEqual([]);
  });
});

describe('a disagreement is named precisely', () => {
  const FILE = '/virtual/host-protocol.ts';

  function pageOf(commands: string, events = `'typing-intense': null;`) {
    return readPageProtocol(
      FILE,
      `type NoArguments = Record<string, never>;
       export interface CommandMap { ${commands} }
       export interface ToolkitCommandMap {}
       export interface EventMap { ${events} }`,
    );
  }

  function hostOf(args: HostTable['commands'][number]['args'], events = ['typing-intense']) {
    return { commands: [{ name: 'resize_pet_window', runsOn: 'main', args }], events } as const;
  }

  const width = { key: 'width', type: 'u32', optional: false } as const;
  const anchor = { key: 'anchor', type: 'text', optional: true } as const;

  it.each([
    {
      case: 'agreeing declarations',
      args: [width, anchor],
      page: `resize_pet_window: { args: { width: number; anchor?: 'left' | 'right' | null }; result: null };`,
      expected: [],
    },
    {
      case: 'optional spelt as null only',
      args: [width, anchor],
      page: `resize_pet_window: { args: { width: number; anchor: string | null }; result: null };`,
      expected: [],
    },
    {
      case: 'a mistyped key',
      args: [width],
      page: `resize_pet_window: { args: { width: string }; result: null };`,
      expected: ["resize_pet_window: key 'width' is u32 on the host but string on the page"],
    },
    {
      case: 'a key the page misses',
      args: [width, anchor],
      page: `resize_pet_window: { args: { width: number }; result: null };`,
      expected: ["resize_pet_window: key 'anchor' is on the host but not on the page"],
    },
    {
      case: 'a renamed key',
      args: [width],
      page: `resize_pet_window: { args: { wide: number }; result: null };`,
      expected: [
        "resize_pet_window: key 'width' is on the host but not on the page",
        "resize_pet_window: key 'wide' is on the page but not on the host",
      ],
    },
    {
      case: 'an optional key the page requires',
      args: [width, anchor],
      page: `resize_pet_window: { args: { width: number; anchor: string }; result: null };`,
      expected: [
        "resize_pet_window: key 'anchor' is optional on the host but required on the page",
      ],
    },
    {
      case: 'a required key the page leaves optional',
      args: [width],
      page: `resize_pet_window: { args: { width?: number }; result: null };`,
      expected: ["resize_pet_window: key 'width' is required on the host but optional on the page"],
    },
    {
      case: 'a key that is no JSON scalar',
      args: [width],
      page: `resize_pet_window: { args: { width: number | string }; result: null };`,
      expected: [
        "resize_pet_window: key 'width' is u32 on the host but string | number on the page",
      ],
    },
    {
      case: 'arguments open to any key',
      args: [],
      page: `resize_pet_window: { args: Record<string, number>; result: null };`,
      expected: ['resize_pet_window: the page lets its arguments take any key'],
    },
    {
      case: 'a command the page lacks',
      args: [],
      page: ``,
      expected: ['resize_pet_window: on the host but not declared on the page'],
    },
  ])('$case', ({ args, page, expected }) => {
    expect(compareCommands(hostOf(args), pageOf(page), [])).toEqual(expected);
  });

  it('keeps the not-yet list to commands the page has and the host lacks', () => {
    const page = pageOf(`
      resize_pet_window: { args: NoArguments; result: null };
      set_autostart: { args: { enabled: boolean }; result: null };
      open_live_window: { args: NoArguments; result: null };`);
    const host = hostOf([]);
    expect(compareCommands(host, page, ['set_autostart'])).toEqual([
      'open_live_window: on the page but not on the host, and not listed as not yet',
    ]);
    expect(
      compareCommands(host, page, ['set_autostart', 'open_live_window', 'resize_pet_window']),
    ).toEqual(['resize_pet_window: listed as not yet on the host, but the host has it']);
    expect(compareCommands(host, page, ['set_autostart', 'open_live_window', 'quit'])).toEqual([
      'quit: listed as not yet on the host, but the page has no such command',
    ]);
  });

  it('does the same for events', () => {
    const page = pageOf(
      `resize_pet_window: { args: NoArguments; result: null };`,
      `'typing-intense': null; 'pet-mode': string;`,
    );
    expect(compareEvents(hostOf([], ['typing-intense', 'open-login']), page, [])).toEqual([
      "event 'open-login': sent by the host but not in the page's EventMap",
      "event 'pet-mode': on the page but not on the host, and not listed as not yet",
    ]);
    expect(compareEvents(hostOf([]), page, ['pet-mode', 'typing-intense'])).toEqual([
      "event 'typing-intense': listed as not yet on the host, but the host has it",
    ]);
  });
});
