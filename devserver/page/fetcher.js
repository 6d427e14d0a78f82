// A fetching worker, started by the page for a download (three of them share
// its chunks): it holds the file keys, and for each chunk the download
// worker (sw.js) asks for over its port, it has the sealed chunk fetched and
// opened and sends back the plain bytes, moved rather than copied. Reading a
// response's body costs the thread that reads it; with this work on threads
// of their own, the download worker only passes bytes to the browser.
//
// The fetching and opening itself runs in a worker of this worker (the same
// script, told it is one by its first message), replaced after every
// CHUNKS_PER_OPENER chunks. Some memory of each chunk is freed only by a
// garbage collection, which lets hundreds of megabytes pile up first: the
// body where a browser cannot read it into a reused buffer, the plain bytes
// the download worker sends back once the browser has taken them, and
// whatever the browser keeps of a response itself (under a debugger, a copy
// of every body: up to 200 MB per worker in Chromium). Ending a worker frees
// all of its memory at once.
import { isID } from './boxcrypto.js';
import { describeFailure, fetchedChunks, SealedBuffers } from './stream.js';

const CHUNKS_PER_OPENER = 2;

function validJob({ boxId, files }) {
  return isID(boxId) && Array.isArray(files) && files.every((f) => f && isID(f.id) && f.key instanceof CryptoKey);
}

// Fetches and opens the chunks asked for on `port` (or on this worker itself).
function open(port, boxId, files) {
  const buffers = new SealedBuffers();
  const sources = files.map((f) => fetchedChunks(boxId, f, f.key, { buffers }));
  const running = new Map();  // request number -> AbortController
  port.addEventListener('message', async (e) => {
    const m = e.data || {};
    if (m.type === 'stop') {
      for (const a of running.values()) a.abort();
      return;
    }
    if (m.type !== 'chunk' || !sources[m.file]) return;
    const abort = new AbortController();
    running.set(m.seq, abort);
    try {
      const bytes = await sources[m.file](m.index, abort.signal);
      port.postMessage({ seq: m.seq, bytes }, [bytes.buffer]);
    } catch (err) {
      port.postMessage({ seq: m.seq, failure: describeFailure(err) });
    } finally {
      running.delete(m.seq);
    }
  });
}

// Passes the requests on `port` to an opener, a new one every
// CHUNKS_PER_OPENER chunks; one that has answered all it was given ends.
function relay(port, job) {
  let opener = null;
  let given = 0;
  const owner = new Map();  // request number -> opener
  const load = new Map();  // opener -> requests not yet answered
  const retired = new Set();
  const spawn = () => {
    const w = new Worker(new URL('./fetcher.js', import.meta.url), { type: 'module' });
    w.postMessage({ opener: true, ...job });
    // An opener that cannot run (or breaks) answers what it was given as failed.
    w.addEventListener('error', () => {
      for (const [seq, o] of owner) {
        if (o !== w) continue;
        owner.delete(seq);
        port.postMessage({ seq, failure: { type: 'failed', reason: 'network' } });
      }
      load.delete(w);
      retired.delete(w);
      if (opener === w) opener = null;
      w.terminate();
    });
    w.addEventListener('message', (e) => {
      const m = e.data || {};
      if (!owner.delete(m.seq)) return;
      load.set(w, load.get(w) - 1);
      port.postMessage(m, m.bytes ? [m.bytes.buffer] : []);
      if (retired.has(w) && load.get(w) === 0) {
        w.terminate();
        retired.delete(w);
        load.delete(w);
      }
    });
    load.set(w, 0);
    return w;
  };
  port.addEventListener('message', (e) => {
    const m = e.data || {};
    if (m.type === 'stop') {
      for (const w of load.keys()) w.postMessage(m);
      return;
    }
    // A chunk the browser has taken: the opener that gets it frees it when
    // it ends, which this worker, alive for the whole download, would leave
    // to a garbage collection.
    if (m.type === 'spent') {
      if (opener && m.bytes instanceof Uint8Array) opener.postMessage(m, [m.bytes.buffer]);
      return;
    }
    if (m.type !== 'chunk') return;
    if (!opener || given === CHUNKS_PER_OPENER) {
      if (opener) {
        retired.add(opener);
        if (load.get(opener) === 0) {
          opener.terminate();
          retired.delete(opener);
          load.delete(opener);
        }
      }
      opener = spawn();
      given = 0;
    }
    given++;
    owner.set(m.seq, opener);
    load.set(opener, load.get(opener) + 1);
    opener.postMessage(m);
  });
  port.start();
}

self.addEventListener('message', (event) => {
  const m = event.data || {};
  if (!validJob(m)) return;
  if (m.opener) {
    open(self, m.boxId, m.files);
    return;
  }
  const port = event.ports[0];
  if (port) relay(port, { boxId: m.boxId, files: m.files });
}, { once: true });
