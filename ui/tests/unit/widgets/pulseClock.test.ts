import { describe, expect, it } from 'vitest';
import { CYCLE_MS, FRAMES_PER_BEAT, GROW_MS, WAKE_MS, PulseClock, type PulseEnv, type PulseFrame } from '../../../src/widgets/pulseClock';

// A hand-driven clock: timers fire only when the test advances time.
function fakeEnv() {
  let t = 0;
  let seq = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const changes: (() => void)[] = [];
  const inputs: (() => void)[] = [];
  const env = {
    hidden: false,
    reduced: false,
    now: () => t,
    setTimer(fn: () => void, ms: number) {
      timers.set(++seq, { at: t + ms, fn });
      return seq;
    },
    clearTimer: (h: unknown) => void timers.delete(h as number),
    onChange: (fn: () => void) => void changes.push(fn),
    onInput: (fn: () => void) => void inputs.push(fn),
  };
  const penv: PulseEnv = { ...env, hidden: () => env.hidden, reducedMotion: () => env.reduced };
  return {
    penv,
    set(k: 'hidden' | 'reduced', v: boolean) {
      env[k] = v;
      changes.forEach((f) => f());
    },
    pending: () => timers.size,
    input: () => inputs.forEach((f) => f()),
    advance(ms: number) {
      const end = t + ms;
      for (;;) {
        const next = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
        if (!next || next[1].at > end) break;
        timers.delete(next[0]);
        t = next[1].at;
        next[1].fn();
      }
      t = end;
    },
  };
}

function listen(clock: PulseClock) {
  const log: { at: number; f: PulseFrame | null }[] = [];
  let now = () => 0;
  const off = clock.subscribe((f) => log.push({ at: now(), f }));
  return { log, off, setNow: (n: () => number) => (now = n) };
}

describe('pulse clock', () => {
  it('draws a few frames per beat in the growing part of the cycle, then rests until the next cycle', () => {
    const e = fakeEnv();
    const clock = new PulseClock(e.penv);
    const l = listen(clock);
    l.setNow(e.penv.now);
    e.advance(CYCLE_MS * 3 - 1);
    const frames = l.log.filter((x) => x.at < CYCLE_MS);
    // Frames in the first cycle: FRAMES_PER_BEAT - 1 drawn ones, then the clearing one at the end of growth.
    expect(frames.length).toBe(FRAMES_PER_BEAT);
    expect(frames.slice(0, -1).every((x) => x.f !== null && x.at <= GROW_MS)).toBe(true);
    expect(frames.at(-1)).toEqual({ at: GROW_MS, f: null });
    // The halo grows and fades monotonically within a beat.
    const drawn = frames.slice(0, -1).map((x) => x.f!);
    for (let i = 1; i < drawn.length; i++) {
      expect(drawn[i].grown).toBeGreaterThan(drawn[i - 1].grown);
      expect(drawn[i].opacity).toBeLessThan(drawn[i - 1].opacity);
    }
    expect(drawn[0]).toMatchObject({ grown: 0, opacity: 1 });
    // Nothing between the end of growth and the next cycle; the next beat starts on time.
    expect(l.log.filter((x) => x.at > GROW_MS && x.at < CYCLE_MS)).toEqual([]);
    expect(l.log.find((x) => x.at >= CYCLE_MS)?.at).toBe(CYCLE_MS);
    expect(l.log.filter((x) => x.f !== null).length).toBe(3 * (FRAMES_PER_BEAT - 1));
  });

  it.each([
    ['hidden', 'hidden'],
    ['reduced motion', 'reduced'],
  ] as const)('stops while %s, clears the halo, and resumes with a fresh beat', (_, k) => {
    const e = fakeEnv();
    const clock = new PulseClock(e.penv);
    const l = listen(clock);
    e.advance(500);
    e.set(k, true);
    expect(l.log.at(-1)?.f).toBeNull();
    expect(clock.running).toBe(false);
    expect(e.pending()).toBe(0);
    const before = l.log.length;
    e.advance(CYCLE_MS * 5);
    expect(l.log.length).toBe(before);
    e.set(k, false);
    expect(clock.running).toBe(true);
    expect(l.log.at(-1)?.f).toMatchObject({ grown: 0 });
  });

  it('never starts under reduced motion, and stops when the last beacon leaves', () => {
    const e = fakeEnv();
    e.set('reduced', true);
    const clock = new PulseClock(e.penv);
    const a = listen(clock);
    expect(a.log.every((x) => x.f === null)).toBe(true);
    expect(e.pending()).toBe(0);
    e.set('reduced', false);
    const b = listen(clock);
    expect(clock.running).toBe(true);
    a.off();
    expect(clock.running).toBe(true);
    b.off();
    expect(clock.running).toBe(false);
    expect(e.pending()).toBe(0);
  });

  it('rests after a few quiet cycles and starts again at the next input', () => {
    const e = fakeEnv();
    const clock = new PulseClock(e.penv);
    const l = listen(clock);
    l.setNow(e.penv.now);
    e.advance(WAKE_MS + CYCLE_MS * 10);
    expect(clock.running).toBe(false);
    expect(e.pending()).toBe(0);
    const lastDrawn = Math.max(...l.log.filter((x) => x.f !== null).map((x) => x.at));
    expect(lastDrawn).toBeLessThan(WAKE_MS);
    expect(l.log.at(-1)?.f).toBeNull();
    // Input in the window: a fresh beat at once, and again a few more.
    const t = e.penv.now();
    e.input();
    expect(l.log.at(-1)).toEqual({ at: t, f: expect.objectContaining({ grown: 0 }) });
    e.advance(CYCLE_MS);
    expect(clock.running).toBe(true);
  });

  it('hands each frame and the stop to every beacon at once, so a frame is one repaint', () => {
    const e = fakeEnv();
    const clock = new PulseClock(e.penv);
    const ls = [listen(clock), listen(clock), listen(clock)];
    ls.forEach((l) => l.setNow(e.penv.now));
    e.advance(CYCLE_MS - 1);
    const beat = (l: (typeof ls)[number]) => l.log.filter((x) => x.at > 0);
    expect(beat(ls[0]).length).toBe(FRAMES_PER_BEAT - 1);
    ls.forEach((l) => expect(beat(l)).toEqual(beat(ls[0])));
    e.advance(GROW_MS / 2);
    e.set('hidden', true);
    const t = e.penv.now();
    ls.forEach((l) => expect(l.log.at(-1)).toEqual({ at: t, f: null }));
    expect(e.pending()).toBe(0);
  });
});
