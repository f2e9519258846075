/**
 * The text shown for a failed command: the `message` of an ErrorPayload, otherwise the rejection
 * value itself as text (the shell's plain-text refusal of malformed arguments).
 */
export function errorText(e: unknown): string {
  if (typeof e === 'object' && e !== null && 'message' in e) {
    return String((e as { message: unknown }).message);
  }
  return String(e);
}
