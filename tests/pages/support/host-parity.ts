// Reads the two sides of the command boundary: the host's table as written down in
// host-commands.json, and the page's CommandMap, ToolkitCommandMap and EventMap as the TypeScript
// checker sees them. `compareCommands` and `compareEvents` answer one line per disagreement.

import ts from 'typescript';

export type HostArgumentType = 'text' | 'f64' | 'i32' | 'u32' | 'u64' | 'bool';

export interface HostCommand {
  name: string;
  runsOn: 'main' | 'worker';
  args: readonly { key: string; type: HostArgumentType; optional: boolean }[];
}

export interface HostTable {
  commands: readonly HostCommand[];
  events: readonly string[];
}

// What a page argument is, as far as the host can tell: JSON text, number or boolean, or anything
// else (spelt as the checker prints it).
export interface PageArgument {
  kind: string;
  optional: boolean;
}

export interface PageProtocol {
  commands: Map<string, Map<string, PageArgument>>;
  events: Set<string>;
  // Problems in the declarations themselves, such as a command declared twice.
  problems: string[];
}

const PAGE_KIND: Record<HostArgumentType, string> = {
  text: 'string',
  f64: 'number',
  i32: 'number',
  u32: 'number',
  u64: 'number',
  bool: 'boolean',
};

const COMMAND_MAPS = ['CommandMap', 'ToolkitCommandMap'] as const;
const EVENT_MAP = 'EventMap';

// Null must stay part of the types, because it is how the page spells an optional argument.
const COMPILER_OPTIONS: ts.CompilerOptions = {
  strict: true,
  noEmit: true,
  target: ts.ScriptTarget.ES2022,
  types: [],
};

export function readFile(url: URL): string {
  const text = ts.sys.readFile(decodeURIComponent(url.pathname));
  if (text === undefined) throw new Error(`cannot read ${url.pathname}`);
  return text;
}

export function readHostTable(url: URL): HostTable {
  return JSON.parse(readFile(url)) as HostTable;
}

// The standard library's declarations, parsed once for all the programs a test run builds.
const librarySources = new Map<string, ts.SourceFile | undefined>();

// The protocol module from its file, or from source text given in its place.
export function readPageProtocol(fileName: string, sourceText?: string): PageProtocol {
  const host = ts.createCompilerHost(COMPILER_OPTIONS);
  const { getSourceFile, fileExists, readFile: read } = host;
  host.getSourceFile = (name, language, ...rest) => {
    if (name === fileName && sourceText !== undefined) {
      return ts.createSourceFile(name, sourceText, language);
    }
    if (name === fileName) return getSourceFile.call(host, name, language, ...rest);
    if (!librarySources.has(name)) {
      librarySources.set(name, getSourceFile.call(host, name, language, ...rest));
    }
    return librarySources.get(name);
  };
  if (sourceText !== undefined) {
    host.fileExists = (name) => name === fileName || fileExists.call(host, name);
    host.readFile = (name) => (name === fileName ? sourceText : read.call(host, name));
  }
  const program = ts.createProgram([fileName], COMPILER_OPTIONS, host);
  const source = program.getSourceFile(fileName);
  if (!source) throw new Error(`cannot read ${fileName}`);
  const syntaxErrors = program.getSyntacticDiagnostics(source);
  if (syntaxErrors.length > 0) {
    throw new Error(ts.flattenDiagnosticMessageText(syntaxErrors[0]!.messageText, '\n'));
  }
  const checker = program.getTypeChecker();

  const protocol: PageProtocol = { commands: new Map(), events: new Set(), problems: [] };
  for (const mapName of COMMAND_MAPS) {
    for (const command of interfaceMembers(checker, source, mapName)) {
      const name = command.getName();
      if (protocol.commands.has(name)) {
        protocol.problems.push(`${name}: declared more than once on the page`);
        continue;
      }
      protocol.commands.set(name, readArguments(checker, command, source, name, protocol));
    }
  }
  for (const event of interfaceMembers(checker, source, EVENT_MAP)) {
    protocol.events.add(event.getName());
  }
  return protocol;
}

function interfaceMembers(
  checker: ts.TypeChecker,
  source: ts.SourceFile,
  name: string,
): ts.Symbol[] {
  const declaration = source.statements.find(
    (statement): statement is ts.InterfaceDeclaration =>
      ts.isInterfaceDeclaration(statement) && statement.name.text === name,
  );
  if (!declaration) throw new Error(`the page declares no interface ${name}`);
  return checker.getPropertiesOfType(checker.getTypeAtLocation(declaration));
}

function readArguments(
  checker: ts.TypeChecker,
  command: ts.Symbol,
  at: ts.Node,
  name: string,
  protocol: PageProtocol,
): Map<string, PageArgument> {
  const found = new Map<string, PageArgument>();
  const args = checker.getTypeOfSymbolAtLocation(command, at).getProperty('args');
  if (!args) {
    protocol.problems.push(`${name}: the page gives it no 'args'`);
    return found;
  }
  const argsType = checker.getTypeOfSymbolAtLocation(args, at);
  // `Record<string, never>` is how the page says "no arguments"; any other index signature would
  // let the page send keys the host never reads.
  const open = checker.getIndexInfoOfType(argsType, ts.IndexKind.String);
  if (open && !(open.type.flags & ts.TypeFlags.Never)) {
    protocol.problems.push(`${name}: the page lets its arguments take any key`);
  }
  for (const argument of checker.getPropertiesOfType(argsType)) {
    const type = checker.getTypeOfSymbolAtLocation(argument, at);
    const parts = type.isUnion() ? type.types : [type];
    const present = parts.filter(
      (part) => !(part.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)),
    );
    found.set(argument.getName(), {
      kind: kindOf(checker, present),
      optional:
        (argument.flags & ts.SymbolFlags.Optional) !== 0 ||
        parts.some((part) => (part.flags & ts.TypeFlags.Null) !== 0),
    });
  }
  return found;
}

function kindOf(checker: ts.TypeChecker, parts: readonly ts.Type[]): string {
  const all = (flags: ts.TypeFlags) =>
    parts.length > 0 && parts.every((part) => (part.flags & flags) !== 0);
  if (all(ts.TypeFlags.StringLike)) return 'string';
  if (all(ts.TypeFlags.NumberLike)) return 'number';
  if (all(ts.TypeFlags.BooleanLike)) return 'boolean';
  return parts.map((part) => checker.typeToString(part)).join(' | ') || 'never';
}

function optionality(optional: boolean): string {
  return optional ? 'optional' : 'required';
}

export function compareCommands(
  host: HostTable,
  page: PageProtocol,
  notYetOnHost: readonly string[],
): string[] {
  const problems = [...page.problems];
  const onHost = new Set(host.commands.map((command) => command.name));
  for (const command of host.commands) {
    const declared = page.commands.get(command.name);
    if (!declared) {
      problems.push(`${command.name}: on the host but not declared on the page`);
      continue;
    }
    const hostKeys = new Set(command.args.map((argument) => argument.key));
    for (const argument of command.args) {
      const prefix = `${command.name}: key '${argument.key}'`;
      const mine = declared.get(argument.key);
      if (!mine) {
        problems.push(`${prefix} is on the host but not on the page`);
        continue;
      }
      if (mine.kind !== PAGE_KIND[argument.type]) {
        problems.push(`${prefix} is ${argument.type} on the host but ${mine.kind} on the page`);
      }
      if (mine.optional !== argument.optional) {
        problems.push(
          `${prefix} is ${optionality(argument.optional)} on the host but ` +
            `${optionality(mine.optional)} on the page`,
        );
      }
    }
    for (const key of declared.keys()) {
      if (!hostKeys.has(key)) {
        problems.push(`${command.name}: key '${key}' is on the page but not on the host`);
      }
    }
  }
  problems.push(...compareNames('command', onHost, new Set(page.commands.keys()), notYetOnHost));
  return problems;
}

export function compareEvents(
  host: HostTable,
  page: PageProtocol,
  notYetOnHost: readonly string[],
): string[] {
  const problems: string[] = [];
  const onHost = new Set(host.events);
  for (const event of onHost) {
    if (!page.events.has(event)) {
      problems.push(`event '${event}': sent by the host but not in the page's EventMap`);
    }
  }
  problems.push(...compareNames('event', onHost, page.events, notYetOnHost));
  return problems;
}

// Names the page has and the host lacks must be listed as not yet on the host; the list may hold
// nothing else, so it shrinks as the host catches up.
function compareNames(
  what: 'command' | 'event',
  onHost: ReadonlySet<string>,
  onPage: ReadonlySet<string>,
  notYetOnHost: readonly string[],
): string[] {
  const problems: string[] = [];
  const waiting = new Set(notYetOnHost);
  const label = (name: string) => (what === 'event' ? `event '${name}'` : name);
  for (const name of onPage) {
    if (!onHost.has(name) && !waiting.has(name)) {
      problems.push(`${label(name)}: on the page but not on the host, and not listed as not yet`);
    }
  }
  for (const name of waiting) {
    if (onHost.has(name)) {
      problems.push(`${label(name)}: listed as not yet on the host, but the host has it`);
    } else if (!onPage.has(name)) {
      problems.push(
        `${label(name)}: listed as not yet on the host, but the page has no such ${what}`,
      );
    }
  }
  return problems;
}
