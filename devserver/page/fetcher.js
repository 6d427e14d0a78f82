// A fetching worker, started by the page for a download (two of them share
// its chunks): it holds the file keys, and for each chunk the download
// worker (sw.js) asks for over its port, it fetches the sealed chunk, opens
// it and sends back the plain bytes, moved rather than copied. Reading a
// response's body costs the thread that reads it; with this work on threads
// of their own, the download worker only passes bytes to the browser.
import { isID } from './boxcrypto.js';
import { describeFailure, fetchedChunks } from './stream.js';

self.addEventListener('message', (event) => {
  const { boxId, files } = event.data || {};
  const port = event.ports[0];
  const valid = port && isID(boxId) && Array.isArray(files) &&
    files.every((f) => f && isID(f.id) && f.key instanceof CryptoKey);
  if (!valid) return;
  const sources = files.map((f) => fetchedChunks(boxId, f, f.key));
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
  port.start();
});
