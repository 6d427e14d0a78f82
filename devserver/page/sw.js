// The download worker. The page hands it a download (the files' names and
// sizes, no key) with ports to its fetching workers (fetcher.js), which hold
// the file keys and give the opened chunks, and a port to tell the page how
// far it is. It answers with a one-time address under /recipient/dl/; the
// page opens that address, and this worker answers it with the stream of the
// file, or of the ZIP of all files, which the browser saves as it arrives.
// No key reaches this worker, and none ever appears in an address, a
// request or storage. It answers only its own one-time addresses: every
// other request passes through untouched.
import { downloadBody, validDownload } from './body.js';
import { contentDisposition } from './disposition.js';
import { describeFailure, RemoteFailure } from './stream.js';

const PREFIX = new URL('./dl/', self.location.href).pathname;
// An address not opened within this time is forgotten.
const UNCLAIMED_MS = 60_000;
// Progress goes to the page at most this often.
const PROGRESS_MS = 250;

const jobs = new Map();  // token -> download waiting for its address to be opened

self.addEventListener('install', () => self.skipWaiting());

self.addEventListener('message', (event) => {
  if (event.origin !== self.location.origin) return;
  const m = event.data;
  // A ping is for keeping this worker awake: the message does that by itself.
  if (!m || m.type !== 'download') return;
  const [report, ...fetchers] = event.ports;
  if (!report) return;
  if (!validDownload(m.download) || fetchers.length === 0) {
    report.postMessage({ type: 'refused' });
    return;
  }
  const token = crypto.randomUUID();
  jobs.set(token, { download: m.download, report, fetchers });
  setTimeout(() => jobs.delete(token), UNCLAIMED_MS);
  report.postMessage({ type: 'ready', path: PREFIX + token });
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

// Chunks moved in from a fetching worker -> the port they came by. Every
// chunk handed to the browser's download is garbage once the browser has
// taken its bytes, and buffers moved in from another worker do not make this
// worker collect (measured in Chromium: 150 MiB lying in it after 1 GiB,
// 470 MiB after 4 GiB). So each goes back where it came from once the
// browser has taken it, and the fetching worker's short-lived opener that
// gets it frees it when it ends.
const owners = new WeakMap();

function giveBack(chunk) {
  const port = owners.get(chunk);
  if (!port) return;
  owners.delete(chunk);
  port.postMessage({ type: 'spent', bytes: chunk }, [chunk.buffer]);
}

// chunksOf(file) for chunkStream: chunk i of every file from fetching
// worker i mod n, so that the fetching workers share the work evenly.
function remoteChunks(fetchers) {
  let seq = 0;
  const waiting = new Map();  // request number -> {resolve, reject}
  for (const port of fetchers) {
    port.addEventListener('message', (e) => {
      const w = waiting.get(e.data?.seq);
      if (!w) return;
      waiting.delete(e.data.seq);
      if (e.data.bytes instanceof Uint8Array) {
        owners.set(e.data.bytes, port);
        w.resolve(e.data.bytes);
      } else w.reject(new RemoteFailure(e.data.failure || { type: 'failed', reason: 'damaged' }));
    });
    port.start();
  }
  const stop = () => {
    for (const port of fetchers) port.postMessage({ type: 'stop' });
  };
  const chunksOf = (file) => (index, signal) => new Promise((resolve, reject) => {
    const n = seq++;
    waiting.set(n, { resolve, reject });
    signal.addEventListener('abort', () => {
      waiting.delete(n);
      reject(signal.reason);
    }, { once: true });
    fetchers[index % fetchers.length].postMessage({ type: 'chunk', seq: n, file, index });
  });
  return { chunksOf, stop };
}

// Passes `source` on and tells the page how far it is, and how it ended.
function reported(source, total, report, stop) {
  const reader = source.getReader();
  let done = 0;
  let last = 0;
  const progress = () => report.postMessage({ type: 'progress', done, total });
  let handed = null;  // the piece handed on last
  return new ReadableStream({
    async pull(controller) {
      // The browser asks for the next piece only when it has taken all bytes
      // of the one before (Chromium writes them into the download's pipe
      // first), so that one is free to go back. A browser that still read it
      // would find it empty: a download shorter than announced, which fails.
      if (handed) giveBack(handed);
      handed = null;
      let r;
      try {
        r = await reader.read();
      } catch (err) {
        stop();
        report.postMessage(describeFailure(err));
        throw err;
      }
      if (r.done) {
        progress();
        report.postMessage({ type: 'done' });
        controller.close();
        return;
      }
      controller.enqueue(r.value);
      handed = r.value;
      done += r.value.length;
      if (Date.now() - last >= PROGRESS_MS) {
        last = Date.now();
        progress();
      }
    },
    async cancel(reason) {
      stop();
      report.postMessage({ type: 'failed', reason: 'canceled' });
      await reader.cancel(reason);
    },
  }, { highWaterMark: 0 });
}

function answer(job) {
  const { chunksOf, stop } = remoteChunks(job.fetchers);
  const body = downloadBody(job.download, chunksOf);
  job.report.postMessage({ type: 'started', total: body.size });
  return new Response(reported(body.open(), body.size, job.report, stop), {
    status: 200,
    headers: {
      'Content-Type': body.contentType,
      'Content-Length': String(body.size),
      'Content-Disposition': contentDisposition(body.name),
      'X-Content-Type-Options': 'nosniff',
      'Content-Security-Policy': "default-src 'none'; sandbox",
      'Cache-Control': 'no-store',
    },
  });
}
