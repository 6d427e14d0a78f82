// A small static server for the page tests: serves the page from the
// frontend folder with the host's security headers, and the fake host
// runtime at the path where the real host serves its own.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
export const ROOT = normalize(join(here, '..', '..'));
export const RUNTIME_PATH = '/__kavelo/runtime.js';
const FAKE_RUNTIME = join(here, 'fake-runtime.js');

export const SECURITY_HEADERS = {
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
};

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.json': 'application/json',
};

// Only what the program embeds is served; tests and tools stay out.
const SERVED = /^\/(index\.html|style\.css|favicon\.ico|brand\/[\w.-]+\.svg|js\/[\w/.-]+\.js)$/;

export function startServer({ runtime = true } = {}) {
  const server = createServer(async (req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': type });
      res.end(body);
    };
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      let file = null;
      if (path === RUNTIME_PATH) {
        if (runtime) file = FAKE_RUNTIME;
      } else if (path === '/') {
        file = join(ROOT, 'index.html');
      } else if (SERVED.test(path) && !path.includes('..')) {
        file = join(ROOT, ...path.slice(1).split('/'));
        if (!file.startsWith(ROOT + sep)) file = null;
      }
      if (!file) return send(404, 'text/plain; charset=utf-8', 'niet gevonden');
      const body = await readFile(file);
      return send(200, TYPES[extname(file)] || 'application/octet-stream', body);
    } catch {
      return send(404, 'text/plain; charset=utf-8', 'niet gevonden');
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((done) => { server.closeAllConnections?.(); server.close(done); }),
      });
    });
  });
}
