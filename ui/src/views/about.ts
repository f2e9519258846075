// Facts shown on the About page. The author, contact and source address are this
// program's own configuration; change them here and nowhere else.
export const ABOUT = {
  author: 'The QuellMar developers',
  email: 'quellmar@example.invalid',
  sourceUrl: 'https://example.invalid/quellmar',
  sourceText: 'example.invalid/quellmar',
  builtWith: 'GTK and WebKitGTK, Svelte — on Linux',
  talksTo: 'your local ZeroTier service on 127.0.0.1 — nothing leaves this machine',
} as const;

/** The version text shown until the shell answers, and kept when it fails. */
export const VERSION_PLACEHOLDER = '0.1.0';
