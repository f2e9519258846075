import { copyToClipboard } from './clipboard';

/** How long the "Copied" tag stays after a copy. */
export const COPIED_MS = 1200;

/**
 * The text copied (or otherwise marked) last, while its tag shows. A successful copy sets it and
 * 1200 ms later its timer clears it: by default only when it still holds that text, so a later
 * mark of another text keeps its own full time; with `anyTimerClears` every timer clears whatever
 * shows, so an earlier copy's timer may end a later tag early. A failed write changes nothing.
 */
export class CopyMark {
  text = $state('');
  private timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(private readonly anyTimerClears = false) {}

  async copy(text: string): Promise<void> {
    if (!(await copyToClipboard(text))) return;
    this.mark(text);
  }

  /** Shows the tag for `text` without writing to the clipboard. */
  mark(text: string): void {
    this.text = text;
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (this.anyTimerClears || this.text === text) this.text = '';
    }, COPIED_MS);
    this.timers.add(t);
  }

  /** Stops the pending timers (the owner is going away). */
  dispose(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }
}
