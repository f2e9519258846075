// Uses the build's output (QM_UI_DIST_DIR, set by CTest); when run by hand without it, builds the
// interface once into a temporary directory.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export default function setup(): () => void {
  const given = process.env.QM_UI_DIST_DIR;
  if (given && existsSync(join(given, 'index.html'))) return () => {};
  const out = mkdtempSync(join(tmpdir(), 'qm-ui-dist-'));
  const root = resolve(__dirname, '../..');
  execFileSync(process.execPath, [join(root, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: root,
    stdio: 'inherit',
  });
  process.env.QM_UI_DIST_DIR = out;
  return () => rmSync(out, { recursive: true, force: true });
}
