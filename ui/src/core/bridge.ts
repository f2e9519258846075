// The one place that knows how the page talks to the native shell.
//
// Calls go through WebKit's script message handler "quellmar" (with reply). A call is posted as its
// JSON text {cmd, args}, whose size the native side reads before it converts anything (it refuses
// calls over 1 MiB); postMessage returns a promise that resolves with the JSON text of one
// envelope, {ok: value}, {err: ErrorPayload} or
// {refused: text}. Text, not a value: the native side then builds no script objects of its own for
// a reply (a snapshot with 1,000 peers would be thousands).
// Events arrive through one global function the shell evaluates in the page.

export interface EventRecord<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (record: EventRecord<T>) => void;

interface ReplyHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    __quellmar_event?: (name: string, payload: unknown) => void;
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  }
}

/** Text a call rejects with when the page runs outside the application window. */
export const NO_BRIDGE = 'The application shell is not available';

function handler(): ReplyHandler | undefined {
  if (typeof window === 'undefined') return undefined;
  const h = window.webkit?.messageHandlers?.quellmar;
  return h && typeof h.postMessage === 'function' ? h : undefined;
}

function hasKey(value: unknown, key: string): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && Object.prototype.hasOwnProperty.call(value, key);
}

async function call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const h = handler();
  if (!h) throw NO_BRIDGE;
  let envelope: unknown;
  try {
    envelope = JSON.parse(String(await h.postMessage(JSON.stringify({ cmd, args }))));
  } catch (e) {
    // The channel itself broke (for example while the page is torn down) or the reply is not JSON:
    // report it as text.
    throw e instanceof Error ? e.message : String(e);
  }
  if (hasKey(envelope, 'ok')) return envelope.ok;
  if (hasKey(envelope, 'err')) throw envelope.err;
  if (hasKey(envelope, 'refused')) throw envelope.refused;
  throw `Unexpected reply to ${cmd}`;
}

/** Invokes a native command by name; resolves with its reply, rejects with its error value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return call(cmd, args) as Promise<T>;
}

const handlers = new Map<string, EventHandler[]>();

function dispatch(name: string, payload: unknown): void {
  const list = handlers.get(name);
  if (!list) return;
  for (const h of [...list]) h({ event: name, payload });
}

if (typeof window !== 'undefined') {
  window.__quellmar_event = dispatch;
}

/** Subscribes to a named event; resolves with a function that ends the subscription. */
export function listen<T = unknown>(name: string, fn: EventHandler<T>): Promise<() => void> {
  if (!handler()) return Promise.reject(NO_BRIDGE);
  const h = fn as EventHandler;
  const list = handlers.get(name) ?? [];
  list.push(h);
  handlers.set(name, list);
  return Promise.resolve(() => {
    const cur = handlers.get(name);
    if (!cur) return;
    const i = cur.indexOf(h);
    if (i >= 0) cur.splice(i, 1);
  });
}

/** Minimises the page's own window. */
export async function minimizeWindow(): Promise<void> {
  await call('shell:minimize', {});
}

/** The application's configured version text. */
export async function getAppVersion(): Promise<string> {
  return String(await call('shell:version', {}));
}
