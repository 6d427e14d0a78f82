// The download worker. The page hands it a download by message (the files,
// their sizes and their file keys as CryptoKey objects, which cannot be read
// out) and gets back a one-time address under /recipient/dl/; the page then
// opens that address, and the worker answers it with a stream of the
// decrypted file, or of a ZIP of all files, which the browser saves as it
// arrives. No key ever appears in an address, a request or storage. The
// worker answers only its own one-time addresses: every other request passes
// through untouched.
import { chunkCount, isID } from './boxcrypto.js';
import { contentDisposition } from './disposition.js';
import { describeFailure, fileStream } from './stream.js';
import { memberNames, zipLayout, zipStream } from './zip.js';

const PREFIX = new URL('./dl/', self.location.href).pathname;
// An address not opened within this time is forgotten, with what it held.
const UNCLAIMED_MS = 60_000;
// Progress goes to the page at most this often.
const PROGRESS_MS = 250;

const jobs = new Map();  // token -> download waiting for its address to be opened

self.addEventListener('install', () => self.skipWaiting());

function validFile(f) {
  return f && isID(f.id) && typeof f.name === 'string' && Number.isSafeInteger(f.size) && f.size >= 0 &&
    f.chunks === chunkCount(f.size) && f.key instanceof CryptoKey;
}

self.addEventListener('message', (event) => {
  if (event.origin !== self.location.origin) return;
  const m = event.data;
  const port = event.ports[0];
  if (!m || m.type !== 'download' || !port) return;  // a ping: the message alone keeps the worker awake
  const ok = isID(m.boxId) && Array.isArray(m.files) && m.files.length > 0 && m.files.every(validFile) &&
    (m.files.length === 1 || typeof m.zipName === 'string');
  if (!ok) {
    port.postMessage({ type: 'refused' });
    return;
  }
  const token = crypto.randomUUID();
  jobs.set(token, { boxId: m.boxId, files: m.files, zipName: m.zipName, port });
  setTimeout(() => jobs.delete(token), UNCLAIMED_MS);
  port.postMessage({ type: 'ready', path: PREFIX + token });
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith(PREFIX) || event.request.method !== 'GET') return;
  const token = url.pathname.slice(PREFIX.length);
  const job = jobs.get(token);
  if (!job) return;
  jobs.delete(token);  // one download per address
  event.respondWith(answer(job));
});

// Passes `source` on and tells the page how far it is, and how it ended.
function reported(source, total, port) {
  const reader = source.getReader();
  let done = 0;
  let last = 0;
  const progress = () => port.postMessage({ type: 'progress', done, total });
  return new ReadableStream({
    async pull(controller) {
      let r;
      try {
        r = await reader.read();
      } catch (err) {
        port.postMessage(describeFailure(err));
        throw err;
      }
      if (r.done) {
        progress();
        port.postMessage({ type: 'done' });
        controller.close();
        return;
      }
      controller.enqueue(r.value);
      done += r.value.length;
      if (Date.now() - last >= PROGRESS_MS) {
        last = Date.now();
        progress();
      }
    },
    async cancel(reason) {
      port.postMessage({ type: 'failed', reason: 'canceled' });
      await reader.cancel(reason);
    },
  }, { highWaterMark: 0 });
}

async function answer(job) {
  const { boxId, files, port } = job;
  let body;
  let size;
  let name;
  let type;
  if (files.length === 1) {
    const f = files[0];
    body = fileStream(boxId, f, f.key);
    size = f.size;
    name = f.name || f.id;
    type = 'application/octet-stream';
  } else {
    const names = memberNames(files.map((f) => f.name), files.map((f) => f.id));
    const layout = zipLayout(files.map((f, i) => ({ name: names[i], size: f.size, modified: new Date(f.modified || '') })));
    body = zipStream(layout, (i) => fileStream(boxId, files[i], files[i].key));
    size = layout.size;
    name = job.zipName;
    type = 'application/zip';
  }
  port.postMessage({ type: 'started', total: size });
  return new Response(reported(body, size, port), {
    status: 200,
    headers: {
      'Content-Type': type,
      'Content-Length': String(size),
      'Content-Disposition': contentDisposition(name),
      'X-Content-Type-Options': 'nosniff',
      'Content-Security-Policy': "default-src 'none'; sandbox",
      'Cache-Control': 'no-store',
    },
  });
}
