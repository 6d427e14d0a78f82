// Saving from the page. A download's chunks are fetched and opened by
// fetching workers (fetcher.js) and streamed to the browser's download by
// the download worker (sw.js); the page starts them, joins them with message
// ports and shows how far it is. Where a browser has no service worker (or it does
// not take the download up), the same stream is gathered in the page and
// saved from memory, which works for files that fit in it.
import { downloadBody } from './body.js';
import { describeFailure, fetchedChunks } from './stream.js';

const WORKER = '/recipient/sw.js';
const FETCHER = '/recipient/fetcher.js';
const SCOPE = '/recipient/dl/';
// Fetching workers per download: reading a response's body is work for the
// thread that reads it, and one thread alone fetches more slowly than the
// browser saves (measured: three keep up with a plain fetch of the chunks).
const FETCHERS = 3;
// How long the workers may take to take up a download before the page saves it itself.
const HANDOVER_MS = 10_000;
// Messages from the page keep the download worker awake while it streams.
const KEEPALIVE_MS = 10_000;
// How long a download's frame stays after the worker has sent the last
// byte. The browser turns the frame's answer into a download only when it
// has read its head, and removing the frame before that cancels it: an empty
// file is sent whole at once, so its frame would go while its download had
// not yet begun, and the page would say it was saved.
const FRAME_LINGER_MS = 60_000;

let worker = null;  // promise of the active download worker

function activated(w) {
  if (w.state === 'activated') return Promise.resolve(w);
  return new Promise((resolve, reject) => {
    w.addEventListener('statechange', () => {
      if (w.state === 'activated') resolve(w);
      else if (w.state === 'redundant') reject(new Error('downloadwerker is vervangen'));
    });
  });
}

// The download worker; null where there is none.
export async function downloadWorker() {
  if (!('serviceWorker' in navigator) || typeof Worker === 'undefined') return null;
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

function click(href, download) {
  const a = document.createElement('a');
  a.href = href;
  a.download = download;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
}

// Hands the download to the workers. Resolves to {type: 'done'} or a
// failure ({type: 'failed', reason, status, code}), or null when the
// download worker did not take it up (then nothing was saved).
async function throughWorkers(sw, download, files, onProgress) {
  const report = new MessageChannel();
  const port = report.port1;
  port.start();
  const fetchers = [];
  const ports = [];
  let keepalive = null;
  let frame = null;
  try {
    for (let i = 0; i < FETCHERS; i++) {
      const f = new Worker(FETCHER, { type: 'module' });
      const c = new MessageChannel();
      f.postMessage({ boxId: download.boxId, files }, [c.port1]);
      fetchers.push(f);
      ports.push(c.port2);
    }
    const ready = once(port, ['ready', 'refused'], HANDOVER_MS);
    sw.postMessage({ type: 'download', download }, [report.port2, ...ports]);
    const r = await ready;
    if (!r || r.type !== 'ready') return null;
    const started = once(port, ['started'], HANDOVER_MS);
    // The address is opened in a hidden frame of its own: a navigation of
    // the page itself would cancel another download still waiting for its
    // answer. The download worker answers it as an attachment, so the
    // browser saves it and the frame stays empty.
    frame = document.createElement('iframe');
    frame.hidden = true;
    frame.src = r.path;
    document.body.append(frame);
    if (!(await started)) return null;
    keepalive = setInterval(() => sw.postMessage({ type: 'ping' }), KEEPALIVE_MS);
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
    for (const f of fetchers) f.terminate();
    if (frame) {
      const f = frame;
      setTimeout(() => f.remove(), FRAME_LINGER_MS);
    }
  }
}

// Without the workers: gathered in memory, saved as one Blob.
async function inPage(body, onProgress) {
  let done = 0;
  const stream = body.open((n) => onProgress((done += n), body.size));
  try {
    const blob = await new Response(stream).blob();
    const url = URL.createObjectURL(blob);
    click(url, body.name);
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    return { type: 'done' };
  } catch (err) {
    return describeFailure(err);
  }
}

// Saves `files` ({id, name, size, chunks, modified, key}) of box `boxId`:
// one file as itself, more as one ZIP named `zipName`. onProgress(done,
// total) follows the bytes; resolves to {type: 'done'} or a failure.
export async function save(boxId, files, zipName, onProgress) {
  // What the download worker gets: everything but the keys.
  const download = {
    boxId,
    files: files.map(({ id, name, size, chunks, modified }) => ({ id, name, size, chunks, modified })),
    zipName,
  };
  const sw = await downloadWorker();
  if (sw) {
    const r = await throughWorkers(sw, download, files, onProgress);
    if (r) return r;
  }
  return inPage(downloadBody(download, (i) => fetchedChunks(boxId, files[i], files[i].key)), onProgress);
}
