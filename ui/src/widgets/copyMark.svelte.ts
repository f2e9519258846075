import { copyToClipboard } from './clipboard';

/** How long the "Copied" tag stays after a copy. */
export const COPIED_MS = 1200;

/**
 * The text copied last, while its "Copied" tag shows. A successful copy sets it; 1200 ms later it
 * is cleared, but only when it still holds that text, so a later copy of another text keeps its own
 * full time. A failed write changes nothing.
 */
export class CopyMark {
  text = $state('');

  async copy(text: string): Promise<void> {
    if (!(await copyToClipboard(text))) return;
    this.text = text;
    setTimeout(() => {
      if (this.text === text) this.text = '';
    }, COPIED_MS);
  }
}
