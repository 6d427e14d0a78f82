// One file of a box as a stream of its plain bytes: the sealed chunks are
// fetched a few at a time, in the order they are needed, and each is opened
// as soon as it arrives, so memory holds only the chunks in flight however
// large the file is. The download worker asks the fetching workers for the
// chunks; where a browser has no service worker, the page fetches them itself.
import { CHUNK_SIZE, TAG_SIZE, openChunk } from './boxcrypto.js';

// Chunks asked for ahead of the one being handed on: two for each fetching
// worker, enough to keep them busy while one is being opened, few enough to
// keep memory flat (about 50 MiB however large the file).
export const IN_FLIGHT = 6;
// Attempts per chunk before the download fails.
export const ATTEMPTS = 3;
// The first wait before another attempt; each next wait is twice as long.
export const FIRST_WAIT_MS = 1000;
// A server's Retry-After is honoured up to this wait.
export const MAX_WAIT_MS = 60_000;

// A refusal by the server, with its status and the code of its error body.
export class HttpError extends Error {
  constructor(status, code) {
    super(`http ${status}`);
    this.status = status;
    this.code = code;
  }
}

// A chunk that does not open under its key, or that is not as long as the
// file's size says: altered on the way, truncated, or the wrong key.
export class DamagedError extends Error {}

// A failure that happened in another worker, as it was described there.
export class RemoteFailure extends Error {
  constructor(failure) {
    super('downloaden mislukt');
    this.failure = failure;
  }
}

// What a download's failure is told as, between the workers and to the
// page: never a key or a file's content.
export function describeFailure(err) {
  if (err instanceof RemoteFailure) return err.failure;
  if (err instanceof HttpError) return { type: 'failed', reason: 'http', status: err.status, code: err.code };
  if (err instanceof TypeError) return { type: 'failed', reason: 'network' };
  return { type: 'failed', reason: 'damaged' };
}

export function chunkPath(boxId, fileId, index) {
  return `/recipient/v1/boxes/${boxId}/files/${fileId}/chunks/${index}`;
}

// Same origin with the default credentials, so that a session cookie of the
// recipient's check goes along; nothing is cached, no referrer is sent.
export const FETCH_OPTIONS = Object.freeze({ cache: 'no-store', credentials: 'same-origin', referrerPolicy: 'no-referrer' });

function retryable(status) {
  return status === 408 || status === 429 || status >= 500;
}

// The wait before attempt `attempt + 1`: doubling from FIRST_WAIT_MS, or
// what Retry-After asks (seconds or an HTTP date), never beyond MAX_WAIT_MS.
export function retryWait(attempt, retryAfter, now = Date.now(), firstWait = FIRST_WAIT_MS) {
  let wait = firstWait * 2 ** (attempt - 1);
  if (retryAfter) {
    const text = retryAfter.trim();
    const asked = /^\d+$/.test(text) ? Number(text) * 1000 : Date.parse(text) - now;
    if (Number.isFinite(asked)) wait = Math.max(wait, asked);
  }
  return Math.min(Math.max(wait, 0), MAX_WAIT_MS);
}

function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(t);
      reject(signal.reason);
    }, { once: true });
  });
}

export async function errorCode(res) {
  try {
    return (await res.json()).error || '';
  } catch {
    return '';
  }
}

// Room for the longest sealed chunk and one byte more, so that a body
// longer than any chunk shows as too long instead of being cut to size.
const SEALED_ROOM = CHUNK_SIZE + TAG_SIZE + 1;
// Buffers kept for reuse: one per chunk a thread has in flight is enough.
const KEPT_BUFFERS = IN_FLIGHT;

// Buffers for sealed chunks, reused from one chunk to the next. Reading a
// response with arrayBuffer() allocates 4 MiB for every chunk, which only a
// garbage collection frees, and collections come late: hundreds of
// megabytes pile up first. Read into a reused buffer (a BYOB reader), a
// chunk allocates nothing.
export class SealedBuffers {
  #free = [];

  take() {
    return this.#free.pop() || new ArrayBuffer(SEALED_ROOM);
  }

  // `view` is a sealed chunk that take()'s buffer was read into, and which
  // nothing reads any more.
  give(view) {
    if (view.buffer.byteLength === SEALED_ROOM && this.#free.length < KEPT_BUFFERS) this.#free.push(view.buffer);
  }
}

// The body of `res`, read into a buffer taken from `buffers`; where the
// browser has no BYOB reader for it, into a buffer of its own. A body longer
// than the buffer is cut there (its length tells that it is wrong).
async function readBody(res, buffers) {
  let reader;
  try {
    reader = res.body.getReader({ mode: 'byob' });
  } catch {
    return new Uint8Array(await res.arrayBuffer());
  }
  // Every read moves the buffer to a new ArrayBuffer object; the last one holds it.
  let buffer = buffers.take();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read(new Uint8Array(buffer, at));
    if (value) buffer = value.buffer;
    if (done) break;
    at += value.length;
    if (at === buffer.byteLength) {
      await reader.cancel();
      break;
    }
  }
  return new Uint8Array(buffer, 0, at);
}

// The sealed bytes at `path`, after at most ATTEMPTS attempts: a lost
// connection, 408, 429 and 5xx are tried again; any other refusal is final.
export async function fetchSealed(path, { signal, firstWait = FIRST_WAIT_MS, buffers = new SealedBuffers() } = {}) {
  for (let attempt = 1; ; attempt++) {
    let res;
    try {
      res = await fetch(path, { ...FETCH_OPTIONS, signal });
      if (res.ok) return await readBody(res, buffers);
    } catch (err) {
      // The connection failed, before the answer or within its body.
      if (signal?.aborted || attempt >= ATTEMPTS) throw err;
      await sleep(retryWait(attempt, null, Date.now(), firstWait), signal);
      continue;
    }
    const code = await errorCode(res);
    if (!retryable(res.status) || attempt >= ATTEMPTS) throw new HttpError(res.status, code);
    await sleep(retryWait(attempt, res.headers.get('Retry-After'), Date.now(), firstWait), signal);
  }
}

// Plain length of chunk `index` of a file of `size` bytes in `chunks` chunks.
export function plainLength(size, chunks, index) {
  return index + 1 < chunks ? CHUNK_SIZE : size - (chunks - 1) * CHUNK_SIZE;
}

// Opens one sealed chunk of `file` ({id, size, chunks}); a wrong length or a
// failed authentication is a DamagedError. The last-chunk flag is part of
// what is authenticated, so a file cut short after a full chunk fails here.
export async function openSealed(key, file, index, sealed) {
  if (sealed.length !== plainLength(file.size, file.chunks, index) + TAG_SIZE) {
    throw new DamagedError(`blok ${index} heeft de verkeerde lengte`);
  }
  try {
    return await openChunk(key, file.id, index, index + 1 === file.chunks, sealed);
  } catch {
    throw new DamagedError(`blok ${index} opent niet`);
  }
}

// getChunk(index, signal) for `file` ({id, size, chunks}) of box `boxId`,
// fetched and opened here with its file key (a CryptoKey), the sealed bytes
// read into `buffers` (a SealedBuffers, which files may share).
export function fetchedChunks(boxId, file, key, { firstWait, buffers = new SealedBuffers() } = {}) {
  return async (index, signal) => {
    const sealed = await fetchSealed(chunkPath(boxId, file.id, index), { signal, firstWait, buffers });
    const plain = openSealed(key, file, index, sealed);
    // openSealed calls decrypt() before it first waits, and WebCrypto copies
    // what it decrypts before decrypt() returns: the buffer may serve the
    // next chunk while this one is being opened.
    buffers.give(sealed);
    return plain;
  };
}

// A ReadableStream of the plain bytes of `file` ({chunks}), chunk by chunk
// from getChunk(index, signal), a promise of the chunk's plain bytes. Up to
// IN_FLIGHT chunks are asked for ahead; they are handed on in order. It
// errors, never closes, when a chunk fails; onBytes(n) follows each chunk
// handed on. Cancelling it stops the chunks in flight.
export function chunkStream(file, getChunk, { onBytes } = {}) {
  const abort = new AbortController();
  const pending = new Map();  // index -> promise of the chunk's plain bytes
  let next = 0;  // the chunk to hand on next
  let ahead = 0;  // the first chunk not yet asked for
  const fill = () => {
    while (ahead < file.chunks && ahead < next + IN_FLIGHT) {
      const p = getChunk(ahead, abort.signal);
      // Handled when its turn comes; until then a failure must not count as unhandled.
      p.catch(() => {});
      pending.set(ahead++, p);
    }
  };
  return new ReadableStream({
    async pull(controller) {
      fill();
      const p = pending.get(next);
      pending.delete(next);
      let plain;
      try {
        plain = await p;
      } catch (err) {
        abort.abort(err);
        throw err;
      }
      next++;
      if (plain.length) controller.enqueue(plain);
      onBytes?.(plain.length);
      if (next === file.chunks) controller.close();
      else fill();
    },
    cancel(reason) {
      abort.abort(reason);
    },
  }, { highWaterMark: 0 });
}
