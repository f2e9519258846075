// A static server for the built interface on 127.0.0.1, sending the content security policy the way
// the native shell does (the configured directives, plus the script module's hash in script-src).
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

const DEFAULT_CSP: [string, string[]][] = [
  ['default-src', ["'self'"]],
  ['connect-src', ["'self'", 'ipc:']],
  ['img-src', ["'self'", 'data:']],
  ['style-src', ["'self'", "'unsafe-inline'"]],
  ['script-src', ["'self'"]],
  ['object-src', ["'none'"]],
  ['base-uri', ["'none'"]],
  ['form-action', ["'none'"]],
];

function configuredCsp(): [string, string[]][] {
  const file = resolve(__dirname, '../../../config/app.json');
  if (!existsSync(file)) return DEFAULT_CSP;
  try {
    const csp = JSON.parse(readFileSync(file, 'utf8')).csp;
    return Array.isArray(csp) && csp.length ? csp : DEFAULT_CSP;
  } catch {
    return DEFAULT_CSP;
  }
}

/** The policy text for a dist directory: directives joined by "; ", the module's hash in script-src. */
export function policyFor(distDir: string): string {
  const assets = join(distDir, 'assets');
  const hashes = readdirSync(assets)
    .filter((f) => f.endsWith('.js'))
    .map((f) => `'sha256-${createHash('sha256').update(readFileSync(join(assets, f))).digest('base64')}'`);
  return configuredCsp()
    .map(([name, sources]) => [name, ...sources, ...(name === 'script-src' ? hashes : [])].join(' '))
    .join('; ');
}

export interface StaticServer {
  url: string;
  policy: string;
  /** Paths requested, in order. */
  requests: string[];
  close(): Promise<void>;
}

export async function startStaticServer(distDir: string): Promise<StaticServer> {
  const root = resolve(distDir);
  const policy = policyFor(root);
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    requests.push(path);
    if (path === '/favicon.ico') {
      // The browser asks on its own; the shell's page has no icon.
      res.writeHead(204);
      res.end();
      return;
    }
    const rel = path === '/' ? '/index.html' : path;
    const file = normalize(join(root, rel));
    if (!file.startsWith(root + '/') || !existsSync(file)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    policy,
    requests,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections?.();
        server.close(() => ok());
      }),
  };
}
