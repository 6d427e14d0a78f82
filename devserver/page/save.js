// Saving from the page: a download is handed to the download worker (sw.js),
// which streams it to the browser's download; the page only shows how far it
// is. Where a browser has no service worker (or it does not answer), the
// same stream is gathered in the page and saved from memory, which works for
// files that fit in it.
import { describeFailure, fileStream } from './stream.js';
import { memberNames, zipLayout, zipStream } from './zip.js';

const WORKER = '/recipient/sw.js';
const SCOPE = '/recipient/dl/';
// How long the worker may take to take up a download before the page saves it itself.
const HANDOVER_MS = 10_000;
// Messages from the page keep the worker awake while it streams.
const KEEPALIVE_MS = 10_000;

let worker = null;  // promise of the active worker, or null once it failed

function activated(w) {
  if (w.state === 'activated') return Promise.resolve(w);
  return new Promise((resolve, reject) => {
    w.addEventListener('statechange', () => {
      if (w.state === 'activated') resolve(w);
      else if (w.state === 'redundant') reject(new Error('downloadwerker is vervangen'));
    });
  });
}

// The worker that answers the download addresses; null without one.
export async function downloadWorker() {
  if (!('serviceWorker' in navigator)) return null;
  if (!worker) {
    worker = navigator.serviceWorker.register(WORKER, { scope: SCOPE, type: 'module', updateViaCache: 'none' })
      // A worker still installing is newer than the active one and will take over.
      .then((reg) => activated(reg.installing || reg.waiting || reg.active));
  }
  try {
    return await worker;
  } catch {
    worker = null;
    return null;
  }
}

function once(port, types, ms) {
  return new Promise((resolve) => {
    const t = setTimeout(() => resolve(null), ms);
    const listener = (e) => {
      if (!types.includes(e.data?.type)) return;
      clearTimeout(t);
      port.removeEventListener('message', listener);
      resolve(e.data);
    };
    port.addEventListener('message', listener);
  });
}

function openAddress(path) {
  // A navigation that the worker answers as an attachment: the browser
  // saves it and the page stays.
  const a = document.createElement('a');
  a.href = path;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
}

// Hands the download to the worker. Resolves to {type: 'done'} or a failure
// ({type: 'failed', reason, status, code}), or null when the worker did not
// take it up (then nothing was saved and the page may save it itself).
async function throughWorker(w, job, onProgress) {
  const channel = new MessageChannel();
  const port = channel.port1;
  port.start();
  const ready = once(port, ['ready', 'refused'], HANDOVER_MS);
  w.postMessage({ type: 'download', ...job }, [channel.port2]);
  const r = await ready;
  if (!r || r.type !== 'ready') return null;
  const started = once(port, ['started'], HANDOVER_MS);
  openAddress(r.path);
  if (!(await started)) return null;
  const keepalive = setInterval(() => w.postMessage({ type: 'ping' }), KEEPALIVE_MS);
  try {
    return await new Promise((resolve) => {
      port.addEventListener('message', (e) => {
        const m = e.data;
        if (m?.type === 'progress') onProgress(m.done, m.total);
        else if (m?.type === 'done' || m?.type === 'failed') resolve(m);
      });
    });
  } finally {
    clearInterval(keepalive);
    port.close();
  }
}

function bodyOf(job, onBytes) {
  if (job.files.length === 1) return { stream: fileStream(job.boxId, job.files[0], job.files[0].key, { onBytes }), name: job.files[0].name };
  const names = memberNames(job.files.map((f) => f.name), job.files.map((f) => f.id));
  const layout = zipLayout(job.files.map((f, i) => ({ name: names[i], size: f.size, modified: new Date(f.modified || '') })));
  return { stream: zipStream(layout, (i) => fileStream(job.boxId, job.files[i], job.files[i].key, { onBytes })), name: job.zipName };
}

// Without a worker: gathered in memory, saved as one Blob.
async function inPage(job, total, onProgress) {
  let done = 0;
  const { stream, name } = bodyOf(job, (n) => onProgress((done += n), total));
  try {
    const blob = await new Response(stream).blob();
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    return { type: 'done' };
  } catch (err) {
    return describeFailure(err);
  }
}

// Saves `files` ({id, name, size, chunks, modified, key}) of box `boxId`:
// one file as itself, more as one ZIP named `zipName`. onProgress(done,
// total) follows the bytes; resolves to {type: 'done'} or a failure.
export async function save(boxId, files, zipName, total, onProgress) {
  const job = { boxId, files, zipName };
  const w = await downloadWorker();
  if (w) {
    const r = await throughWorker(w, job, onProgress);
    if (r) return r;
  }
  return inPage(job, total, onProgress);
}
