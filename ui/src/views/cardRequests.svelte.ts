import { errorText } from '../core/errors';

/**
 * The requests in flight per card of a list view, and each card's last error. A card is busy from
 * the start to the end of one request; a further request for a busy card is refused silently.
 */
export class CardRequests {
  busy = $state<string[]>([]);
  errors = $state<Record<string, string>>({});

  isBusy(id: string): boolean {
    return this.busy.includes(id);
  }

  /** Clears the card's error, runs the request while the card is busy, and keeps its failure text. */
  async run(id: string, request: () => Promise<unknown>): Promise<void> {
    if (this.isBusy(id)) return;
    this.setError(id, '');
    this.busy = [...this.busy, id];
    try {
      await request();
    } catch (err) {
      this.setError(id, errorText(err));
    }
    const i = this.busy.indexOf(id);
    if (i >= 0) this.busy = [...this.busy.slice(0, i), ...this.busy.slice(i + 1)];
  }

  private setError(id: string, text: string): void {
    this.errors = { ...this.errors, [id]: text };
  }
}
