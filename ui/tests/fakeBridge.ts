// A stand-in for the native shell's side of the page bridge, for component tests (jsdom) and page
// flows (Playwright). It speaks the real wire protocol: it installs the script message handler
// window.webkit.messageHandlers.quellmar, answers with {ok}/{err}/{refused} envelopes, and pushes
// events through window.__quellmar_event, so the page's own bridge code runs unchanged.
//
// installFakeBridge must stay self-contained (no references outside its body): Playwright sends its
// source text to the page through page.addInitScript(installFakeBridge, options).

export type Envelope = { ok: unknown } | { err: unknown } | { refused: string };

export interface FakeInvocation {
  cmd: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value?: unknown): void;
  /** Fails the command with an error value (an ErrorPayload as the native side sends it). */
  reject(error: unknown): void;
  /** Refuses the call as the shell does for malformed arguments: a plain text. */
  refuse(text: string): void;
}

export interface FakeBridgeOptions {
  /** Commands answered at once with this reply. */
  replies?: Record<string, unknown>;
  /** Commands failed at once with this error value. */
  errors?: Record<string, unknown>;
  /** Commands refused at once with this text. */
  refusals?: Record<string, string>;
  /** Reply of "shell:version"; default "1.0.0". */
  version?: string;
  /** Name under which the fake is reachable on window; default "__fakeBridge". */
  globalName?: string;
}

export interface FakeBridge {
  /** Every invocation, in the order the page made them. */
  readonly calls: FakeInvocation[];
  /** Names of all invocations, in order. */
  names(): string[];
  /** Invocations of one command (all, settled or not). */
  callsOf(cmd: string): FakeInvocation[];
  /** Invocations not answered yet, optionally of one command. */
  pending(cmd?: string): FakeInvocation[];
  /** Answers every later invocation of cmd with this reply (a function gets the arguments). */
  respond(cmd: string, reply: unknown): void;
  /** Fails every later invocation of cmd with this error value. */
  fail(cmd: string, error: unknown): void;
  /** Refuses every later invocation of cmd with this text. */
  refuseAlways(cmd: string, text: string): void;
  /** Forgets a standing answer for cmd: later invocations wait for the test. */
  hold(cmd: string): void;
  /** Resolves with the first unanswered invocation of cmd, now or when it arrives. */
  next(cmd: string): Promise<FakeInvocation>;
  /** Answers the oldest pending invocation of cmd; false when there is none. */
  resolveNext(cmd: string, value?: unknown): boolean;
  rejectNext(cmd: string, error: unknown): boolean;
  /** Pushes an event as the native side does. */
  emit(event: string, payload: unknown): void;
  /** Number of "shell:minimize" calls. */
  minimizeCount(): number;
}

export function installFakeBridge(win: Window, options: FakeBridgeOptions = {}): FakeBridge {
  type Standing = { kind: 'ok'; value: unknown } | { kind: 'err'; value: unknown } | { kind: 'refused'; value: string };
  const standing = new Map<string, Standing>();
  for (const [k, v] of Object.entries(options.replies ?? {})) standing.set(k, { kind: 'ok', value: v });
  for (const [k, v] of Object.entries(options.errors ?? {})) standing.set(k, { kind: 'err', value: v });
  for (const [k, v] of Object.entries(options.refusals ?? {})) standing.set(k, { kind: 'refused', value: v });
  const version = options.version ?? '1.0.0';

  const calls: FakeInvocation[] = [];
  const waiters: { cmd: string; done: (inv: FakeInvocation) => void }[] = [];
  let minimized = 0;

  // Values cross the boundary as JSON, as they do between the page and the native side.
  const copy = (v: unknown): unknown => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  function postMessage(text: string): Promise<string> {
    // The page posts the JSON text of the call, as the native side reads it.
    const message = JSON.parse(String(text)) as { cmd: string; args?: Record<string, unknown> };
    const cmd = String(message.cmd);
    const args = (copy(message.args ?? {}) ?? {}) as Record<string, unknown>;
    return new Promise<string>((text) => {
      const settle = (envelope: Envelope) => text(JSON.stringify(envelope));
      const inv: FakeInvocation = {
        cmd,
        args,
        settled: false,
        resolve(value?: unknown) {
          if (inv.settled) return;
          inv.settled = true;
          settle({ ok: copy(value) });
        },
        reject(error: unknown) {
          if (inv.settled) return;
          inv.settled = true;
          settle({ err: copy(error) });
        },
        refuse(text: string) {
          if (inv.settled) return;
          inv.settled = true;
          settle({ refused: String(text) });
        },
      };
      calls.push(inv);
      if (cmd === 'shell:version') return inv.resolve(version);
      if (cmd === 'shell:minimize') {
        minimized++;
        return inv.resolve(null);
      }
      const s = standing.get(cmd);
      if (s) {
        // Answer after the current turn, as a real reply would arrive.
        const value = typeof s.value === 'function' ? (s.value as (a: unknown) => unknown)(args) : s.value;
        setTimeout(() => {
          if (s.kind === 'ok') inv.resolve(value);
          else if (s.kind === 'err') inv.reject(value);
          else inv.refuse(String(value));
        }, 0);
        return;
      }
      const i = waiters.findIndex((w) => w.cmd === cmd);
      if (i >= 0) waiters.splice(i, 1)[0].done(inv);
    });
  }

  const w = win as unknown as Record<string, unknown> & {
    webkit?: { messageHandlers?: Record<string, unknown> };
    __quellmar_event?: (name: string, payload: unknown) => void;
  };
  w.webkit = { messageHandlers: { quellmar: { postMessage } } };

  const pendingOf = (cmd?: string) => calls.filter((c) => !c.settled && (cmd === undefined || c.cmd === cmd));

  const fake: FakeBridge = {
    calls,
    names: () => calls.map((c) => c.cmd),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    pending: pendingOf,
    respond: (cmd, reply) => void standing.set(cmd, { kind: 'ok', value: reply }),
    fail: (cmd, error) => void standing.set(cmd, { kind: 'err', value: error }),
    refuseAlways: (cmd, text) => void standing.set(cmd, { kind: 'refused', value: text }),
    hold: (cmd) => void standing.delete(cmd),
    next(cmd) {
      // An invocation that a standing answer will settle is not waited for.
      const p = pendingOf(cmd).find(() => !standing.has(cmd));
      if (p) return Promise.resolve(p);
      return new Promise((done) => waiters.push({ cmd, done }));
    },
    resolveNext(cmd, value) {
      const p = pendingOf(cmd)[0];
      if (!p) return false;
      p.resolve(value);
      return true;
    },
    rejectNext(cmd, error) {
      const p = pendingOf(cmd)[0];
      if (!p) return false;
      p.reject(error);
      return true;
    },
    emit(event, payload) {
      const fn = w.__quellmar_event;
      if (typeof fn === 'function') fn(event, copy(payload));
    },
    minimizeCount: () => minimized,
  };
  w[options.globalName ?? '__fakeBridge'] = fake;
  return fake;
}
