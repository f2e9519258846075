/**
 * Enter or Space on the element itself (not on a control inside it) runs the action, with the
 * key's default suppressed. Other keys, and keys meant for a nested control, are left alone.
 */
export function onActivateKey(e: KeyboardEvent, action: () => void): void {
  if (e.target !== e.currentTarget) return;
  if (e.key !== 'Enter' && e.key !== ' ') return;
  e.preventDefault();
  action();
}
