// A sender for tests and benchmarks of the recipient's page: starts a
// kavelo-devserver, and fills and shares boxes through its REST interface
// with files sealed here (Node's WebCrypto, the box formats as the program
// writes them). File contents are generated chunk by chunk from a seed, so a
// file of gigabytes never sits in memory; each file's SHA-256 is kept to
// check what the browser saved.
import { spawn } from 'node:child_process';
import { createCipheriv, createHash, randomBytes, randomUUID, webcrypto } from 'node:crypto';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const { subtle } = webcrypto;
const CHUNK = 4194304;
const encoder = new TextEncoder();
const OWNER = 'Bearer dev:ann@example.org';
const RECIPIENT = 'rita@example.org';

// Starts kavelo-devserver on a free loopback port with a data folder of its
// own; stop() ends it, removes the folder and fails on a sanitizer's report
// in its output.
export async function startDevserver(bin, extraArgs = []) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavelo-page-'));
  const child = spawn(bin, ['--data', path.join(dir, 'data'), '--listen', '127.0.0.1:0', ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  // Every request is logged: only the end is kept, where a sanitizer's report lands.
  let log = '';
  child.stderr.on('data', (d) => { log = (log + d).slice(-20000); });
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`kavelo-devserver ended (${code}): ${log}`)));
  });
  return {
    origin,
    pid: child.pid,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
      rmSync(dir, { recursive: true, force: true });
      if (/ERROR: (Address|Leak)Sanitizer|runtime error:/.test(log)) throw new Error(`kavelo-devserver: ${log}`);
    },
  };
}

function be64(n) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, BigInt(n));
  return b;
}

function concat(...parts) {
  return Buffer.concat(parts.map((p) => Buffer.from(p.buffer, p.byteOffset, p.byteLength)));
}

async function derive(boxKey, info) {
  const ikm = await subtle.importKey('raw', boxKey, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: encoder.encode(info) },
    ikm, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
}

async function sealChunk(fileKey, fileId, index, last, plain) {
  const iv = concat(new Uint8Array(4), be64(index));
  const aad = concat(encoder.encode('kavelo/v1/chunk'), new Uint8Array([0]), encoder.encode(fileId), be64(index),
    new Uint8Array([last ? 1 : 0]));
  return new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aad }, fileKey, plain));
}

async function sealManifest(boxKey, boxId, manifest) {
  const key = await derive(boxKey, 'kavelo/v1/manifest');
  const iv = randomBytes(12);
  const aad = concat(encoder.encode('kavelo/v1/manifest'), new Uint8Array([0]), encoder.encode(boxId));
  const ct = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aad }, key,
    encoder.encode(JSON.stringify(manifest))));
  return concat(new Uint8Array([1]), iv, ct);
}

// The plain bytes of chunk `index` of a file with this seed: a keystream,
// different for every seed and index.
function plainChunk(seed, size, index) {
  const len = Math.min(CHUNK, size - index * CHUNK);
  const key = createHash('sha256').update(seed).digest().subarray(0, 16);
  const iv = Buffer.alloc(16);
  iv.writeUInt32BE(index, 0);
  return createCipheriv('aes-128-ctr', key, iv).update(Buffer.alloc(len));
}

export function chunkCount(size) {
  return size <= 0 ? 1 : Math.floor((size - 1) / CHUNK) + 1;
}

async function api(origin, method, pathname, body, headers = {}) {
  const json = body !== undefined && !(body instanceof Uint8Array);
  const res = await fetch(origin + pathname, {
    method,
    headers: { Authorization: OWNER, ...(json ? { 'Content-Type': 'application/json' } : {}), ...headers },
    body: json ? JSON.stringify(body) : body,
  });
  if (!res.ok) throw new Error(`${method} ${pathname}: ${res.status} ${await res.text()}`);
  return res.status === 204 ? null : res.json();
}

function blockId(index) {
  return Buffer.from(String(index).padStart(8, '0')).toString('base64');
}

// Fills and shares one box. `files`: [{name, size, seed, wrongKey, noLastFlag,
// modified}]: wrongKey seals the chunks under another box's key, noLastFlag
// seals the last chunk as if more were to come. Resolves to {boxId, key (its
// text), link, files: [{id, name, size, sha256}]}.
export async function sendBox(origin, files, { concurrency = 4 } = {}) {
  const boxKey = randomBytes(32);
  const boxId = randomUUID();
  const expiresAt = new Date(Date.now() + 2 * 86400_000).toISOString().replace(/\.\d+Z$/, 'Z');
  await api(origin, 'POST', '/api/v1/boxes', { id: boxId, recipientEmail: RECIPIENT, expiresAt });
  const sent = [];
  for (const f of files) {
    const id = randomUUID();
    const chunks = chunkCount(f.size);
    const fileKey = await derive(f.wrongKey ? randomBytes(32) : boxKey, `kavelo/v1/file/${id}`);
    const ticket = await api(origin, 'POST', `/api/v1/boxes/${boxId}/files`,
      { fileId: id, chunks, cipherSize: f.size + 16 * chunks });
    const hash = createHash('sha256');
    let next = 0;
    // Chunks are made in order (for the hash) and sent a few at a time.
    const inFlight = new Set();
    for (; next < chunks; next++) {
      const plain = plainChunk(f.seed ?? f.name, f.size, next);
      hash.update(plain);
      const last = next + 1 === chunks && !f.noLastFlag;
      const sealed = await sealChunk(fileKey, id, next, last, plain);
      const url = ticket.urlTemplate.replace('{blockId}', encodeURIComponent(blockId(next)));
      const put = fetch(url, { method: 'PUT', body: sealed, headers: { 'Content-Type': 'application/octet-stream' } })
        .then(async (res) => { if (res.status !== 201) throw new Error(`block: ${res.status} ${await res.text()}`); });
      inFlight.add(put);
      put.finally(() => inFlight.delete(put)).catch(() => {});
      if (inFlight.size >= concurrency) await Promise.race(inFlight);
    }
    await Promise.all(inFlight);
    await api(origin, 'POST', `/api/v1/boxes/${boxId}/files/${id}/complete`, new Uint8Array());
    sent.push({ id, name: f.name, size: f.size, sha256: hash.digest('hex'), modified: f.modified });
  }
  const manifest = {
    v: 1,
    description: 'Testpakket',
    files: sent.map((f) => ({ id: f.id, name: f.name, size: f.size, source: 'local', chunks: chunkCount(f.size),
      ...(f.modified ? { modified: f.modified } : {}) })),
  };
  const sealed = await sealManifest(boxKey, boxId, manifest);
  await api(origin, 'PUT', `/api/v1/boxes/${boxId}/manifest`, sealed,
    { 'If-None-Match': '*', 'Content-Type': 'application/octet-stream' });
  await api(origin, 'POST', `/api/v1/boxes/${boxId}/share`,
    { manifestVersion: 1, fileCount: sent.length, recipients: [RECIPIENT] });
  const key = boxKey.toString('base64url');
  return { boxId, key, link: `/d/${boxId}#k=${key}`, files: sent };
}

export async function revokeBox(origin, boxId) {
  await api(origin, 'POST', `/api/v1/boxes/${boxId}/revoke`, new Uint8Array());
}
