// One clock drives every breathing beacon. A beat grows a halo around the dot and fades it out in
// the first 70% of a 3.4 s cycle, then rests. The beat advances in a few discrete frames set from a
// timer rather than by a running CSS animation, so a window that shows nothing new repaints a few
// times a beat and not at all between beats. With software rendering even that costs more than the
// rest of an idle window, so the beats also stop once nothing has happened for a few cycles (no
// input in the window, no beacon changing state) and start again at the next thing that does.
// Nothing runs while the page is hidden (minimised or covered), while reduced motion is asked for,
// or while no beacon breathes.

export const CYCLE_MS = 3400;
/** The part of each cycle in which the halo grows and fades; the rest of the cycle is still. */
export const GROW_MS = CYCLE_MS * 0.7;
/**
 * Where in the growth each frame of a beat stands (0..1), the first at its start. The halo has
 * faded to nearly nothing by half-way (opacity 1 - easeOut(0.5) = 0.125): later frames would
 * repaint without a visible change. Every frame is a repaint, and with software rendering even a
 * small one costs several milliseconds, so a beat has as few as still show the halo growing and
 * fading.
 */
export const BEAT_PROGRESS: readonly number[] = [0, 0.2, 0.45];
/** Frames handed out per beat, the last one clearing the halo. */
export const FRAMES_PER_BEAT = BEAT_PROGRESS.length + 1;
/** Beats keep going this long after the last input or beacon change. */
export const WAKE_MS = CYCLE_MS * 3;
export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

/** A beat's look at progress p (0..1): the halo's scale of its full size and its opacity. */
export interface PulseFrame {
  progress: number;
  /** 0..1 of the fully grown halo, after easing out */
  grown: number;
  opacity: number;
}

/** Ease-out: fast at the start, slowing towards the end (the curve of CSS "ease-out"). */
export function easeOut(p: number): number {
  const t = Math.min(1, Math.max(0, p));
  return 1 - (1 - t) * (1 - t) * (1 - t);
}

export function pulseFrame(progress: number): PulseFrame {
  const g = easeOut(progress);
  return { progress, grown: g, opacity: 1 - g };
}

export type PulseListener = (frame: PulseFrame | null) => void;

export interface PulseEnv {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  hidden(): boolean;
  reducedMotion(): boolean;
  /** Registers a callback for visibility and motion-preference changes. */
  onChange(fn: () => void): void;
  /** Registers a callback for the user's input in the window. */
  onInput(fn: () => void): void;
}

function browserEnv(): PulseEnv {
  const w = typeof window === 'undefined' ? undefined : window;
  const mq = w && typeof w.matchMedia === 'function' ? w.matchMedia(REDUCED_MOTION_QUERY) : null;
  return {
    now: () => performance.now(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
    reducedMotion: () => mq?.matches ?? false,
    onChange(fn) {
      if (typeof document !== 'undefined') document.addEventListener('visibilitychange', fn);
      mq?.addEventListener?.('change', fn);
    },
    onInput(fn) {
      if (!w) return;
      for (const ev of ['pointermove', 'pointerdown', 'keydown', 'wheel'])
        w.addEventListener(ev, fn, { passive: true, capture: true });
    },
  };
}

export class PulseClock {
  private listeners = new Set<PulseListener>();
  private timer: unknown = null;
  private beatStart = 0;
  private frame = 0;
  private watching = false;
  private awakeUntil = -Infinity;

  constructor(private env: PulseEnv = browserEnv()) {}

  /** Adds a listener; it hears frames while the clock may run. Returns the removal. */
  subscribe(fn: PulseListener): () => void {
    this.listeners.add(fn);
    if (!this.watching) {
      this.watching = true;
      this.env.onChange(() => this.wake());
      this.env.onInput(() => this.wake());
    }
    this.wake();
    return () => {
      this.listeners.delete(fn);
      fn(null);
      this.update();
    };
  }

  /** Something happened: beats run (again) for a while. */
  wake(): void {
    this.awakeUntil = this.env.now() + WAKE_MS;
    this.update();
  }

  get running(): boolean {
    return this.timer !== null;
  }

  private allowed(): boolean {
    return this.listeners.size > 0 && !this.env.hidden() && !this.env.reducedMotion();
  }

  private update(): void {
    if (this.allowed()) {
      if (this.timer === null) this.startBeat();
    } else {
      if (this.timer !== null) this.env.clearTimer(this.timer);
      this.timer = null;
      this.emit(null);
    }
  }

  /**
   * Hands a frame to every beacon in the same task, so the engine draws the frame's changes in one
   * repaint. Its area is the rectangle around all of them (the rail's beacon and the page's, most
   * of the window), yet one repaint costs less than one per beacon: each repaint has a fixed cost
   * in both processes (the rendering update, a shared bitmap, its way to the window) that outweighs
   * the pixels.
   */
  private emit(f: PulseFrame | null): void {
    for (const fn of this.listeners) fn(f);
  }

  private startBeat(): void {
    if (this.env.now() >= this.awakeUntil) {
      // Nothing happened for a while: rest until the next wake.
      this.timer = null;
      return;
    }
    this.beatStart = this.env.now();
    this.frame = 0;
    this.tick();
  }

  private tick(): void {
    if (this.frame < BEAT_PROGRESS.length) {
      this.emit(pulseFrame(BEAT_PROGRESS[this.frame]));
      this.frame++;
      const next = BEAT_PROGRESS[this.frame] ?? 1;
      this.schedule(this.beatStart + GROW_MS * next, () => this.tick());
    } else {
      // The halo has faded: clear it and rest until the next cycle begins.
      this.emit(null);
      this.schedule(this.beatStart + CYCLE_MS, () => this.startBeat());
    }
  }

  private schedule(at: number, fn: () => void): void {
    this.timer = this.env.setTimer(
      () => {
        this.timer = null;
        if (this.allowed()) {
          this.timer = 0; // marks "running" while fn schedules its successor
          fn();
        }
      },
      Math.max(0, at - this.env.now()),
    );
  }
}

export const pulseClock = new PulseClock();
