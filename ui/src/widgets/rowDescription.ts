// A settings row's description, tied to the control the row holds (aria-describedby).
import { getContext, setContext } from 'svelte';

const KEY = Symbol('row description');

/** Called by the row: offers the id of its description (undefined while it has none). */
export function offerRowDescription(id: () => string | undefined): void {
  setContext(KEY, id);
}

/** Called by a control: the id of the description of the row it stands in, if any. */
export function rowDescription(): () => string | undefined {
  return getContext<(() => string | undefined) | undefined>(KEY) ?? (() => undefined);
}
