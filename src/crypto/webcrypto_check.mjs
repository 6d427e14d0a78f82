// Opens what the C++ box cryptography sealed, with nothing but WebCrypto, as
// the recipient's page does: HKDF-SHA256 from the key text, AES-256-GCM with
// the nonce and the additional data rebuilt from the identifiers.
//
//   node webcrypto_check.mjs DIR VECTORS
// DIR holds index.json and the sealed files that crypto_webcrypto_check wrote;
// VECTORS is the committed known-answer file, checked here independently.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const { subtle } = globalThis.crypto;
const utf8 = new TextEncoder();
const [dir, vectorsPath] = process.argv.slice(2);

const hex = (b) => Buffer.from(b).toString('hex');
const fromHex = (h) => new Uint8Array(Buffer.from(h, 'hex'));

function decodeKeyText(text) {
  assert.match(text, /^[A-Za-z0-9_-]{43}$/, 'key text is 43 characters of base64url');
  const key = new Uint8Array(Buffer.from(text, 'base64url'));
  assert.equal(key.length, 32);
  assert.equal(Buffer.from(key).toString('base64url'), text, 'key text is canonical');
  return key;
}

async function hkdf(boxKey, info) {
  const ikm = await subtle.importKey('raw', boxKey, 'HKDF', false, ['deriveBits']);
  const bits = await subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: utf8.encode(info) }, ikm, 256);
  return new Uint8Array(bits);
}
const fileKey = (boxKey, fileId) => hkdf(boxKey, `kavelo/v1/file/${fileId}`);
const manifestKey = (boxKey) => hkdf(boxKey, 'kavelo/v1/manifest');
const aesKey = (raw) => subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);

function chunkNonce(index) {
  const n = new Uint8Array(12);
  new DataView(n.buffer).setBigUint64(4, BigInt(index));
  return n;
}

function chunkAAD(fileId, index, last) {
  const a = new Uint8Array(61);
  a.set(utf8.encode('kavelo/v1/chunk'), 0);  // a[15] stays 0
  a.set(utf8.encode(fileId), 16);
  new DataView(a.buffer).setBigUint64(52, BigInt(index));
  a[60] = last ? 1 : 0;
  return a;
}

function manifestAAD(boxId) {
  const a = new Uint8Array(55);
  a.set(utf8.encode('kavelo/v1/manifest'), 0);  // a[18] stays 0
  a.set(utf8.encode(boxId), 19);
  return a;
}

async function openChunk(key, fileId, index, last, sealed) {
  const p = { name: 'AES-GCM', iv: chunkNonce(index), additionalData: chunkAAD(fileId, index, last), tagLength: 128 };
  return new Uint8Array(await subtle.decrypt(p, await aesKey(key), sealed));
}

async function sealChunk(key, fileId, index, last, plain) {
  const p = { name: 'AES-GCM', iv: chunkNonce(index), additionalData: chunkAAD(fileId, index, last), tagLength: 128 };
  return new Uint8Array(await subtle.encrypt(p, await aesKey(key), plain));
}

async function openManifest(key, boxId, sealed) {
  assert.ok(sealed.length >= 29, 'sealed manifest holds format byte, nonce and tag');
  assert.equal(sealed[0], 1, 'format byte');
  const p = { name: 'AES-GCM', iv: sealed.slice(1, 13), additionalData: manifestAAD(boxId), tagLength: 128 };
  const text = new Uint8Array(await subtle.decrypt(p, await aesKey(key), sealed.slice(13)));
  return new TextDecoder('utf-8', { fatal: true }).decode(text);
}

async function fingerprint(sealed) {
  return hex(new Uint8Array(await subtle.digest('SHA-256', sealed)).slice(0, 16));
}

function pattern(n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + 7) & 0xff;
  return b;
}

async function rejects(promise, what) {
  await assert.rejects(promise, (e) => e.name === 'OperationError', what);
}

// The manifest as a reader sees it, checked for key order and for empty
// optional texts being left out, against an expectation with every field.
const TOP_KEYS = ['v', 'description', 'message', 'files'];
const FILE_KEYS = ['id', 'name', 'size', 'source', 'chunks', 'type', 'modified'];
const OPTIONAL = new Set(['description', 'message', 'type', 'modified']);

function checkKeys(obj, order, expect, what) {
  const want = order.filter((k) => !(OPTIONAL.has(k) && expect[k] === ''));
  assert.deepEqual(Object.keys(obj), want, `${what}: keys in order, empty optional texts left out`);
}

function checkManifest(text, expect, what) {
  assert.ok(!/[ \n]/.test(text.replace(/"(?:[^"\\]|\\.)*"/g, '""')), `${what}: compact text`);
  assert.ok(!/(^|[^\\])(\\\\)*\\u202[89]/.test(text), `${what}: no escaped line separators`);
  const m = JSON.parse(text);
  checkKeys(m, TOP_KEYS, expect, what);
  assert.equal(m.v, expect.v);
  assert.equal(m.description ?? '', expect.description, `${what}: description`);
  assert.equal(m.message ?? '', expect.message, `${what}: message`);
  assert.equal(m.files.length, expect.files.length);
  m.files.forEach((f, i) => {
    const e = expect.files[i];
    checkKeys(f, FILE_KEYS, e, `${what}: file ${i}`);
    for (const k of FILE_KEYS) assert.equal(f[k] ?? '', e[k], `${what}: file ${i} ${k}`);
  });
  if (expect.message.includes('\u2028')) assert.ok(text.includes('\u2028'), `${what}: raw U+2028`);
}

async function checkSealed() {
  const index = JSON.parse(readFileSync(join(dir, 'index.json'), 'utf8'));
  const boxKey = decodeKeyText(index.keyText);
  for (const c of index.chunks) {
    const plain = new Uint8Array(readFileSync(join(dir, c.plain)));
    const sealed = new Uint8Array(readFileSync(join(dir, c.sealed)));
    assert.equal(sealed.length, plain.length + 16, `${c.what}: ciphertext and tag`);
    const key = await fileKey(boxKey, c.fileId);
    assert.ok(Buffer.from(await openChunk(key, c.fileId, c.index, c.last, sealed)).equals(plain), c.what);
    await rejects(openChunk(key, c.fileId, c.index, !c.last, sealed), `${c.what}: the last flag is bound`);
    await rejects(openChunk(key, c.fileId, c.index + 1, c.last, sealed), `${c.what}: the index is bound`);
    assert.equal(await fingerprint(sealed), c.fingerprint, `${c.what}: fingerprint`);
    console.log(`ok chunk: ${c.what}`);
  }
  const mkey = await manifestKey(boxKey);
  for (const c of index.manifests) {
    const sealed = new Uint8Array(readFileSync(join(dir, c.sealed)));
    const text = await openManifest(mkey, index.boxId, sealed);
    assert.equal(sealed.length, utf8.encode(text).length + 29, `${c.what}: length`);
    checkManifest(text, c.expect, c.what);
    const other = index.boxId.slice(0, -1) + (index.boxId.endsWith('0') ? '1' : '0');
    await rejects(openManifest(mkey, other, sealed), `${c.what}: bound to the box`);
    console.log(`ok manifest: ${c.what} (${sealed.length} bytes)`);
  }
}

async function checkVectors() {
  const v = JSON.parse(readFileSync(vectorsPath, 'utf8'));
  const boxKey = decodeKeyText(v.keyText);
  assert.equal(hex(boxKey), v.boxKey);
  const key = await fileKey(boxKey, v.fileId);
  assert.equal(hex(key), v.fileKey, 'file key');
  const mkey = await manifestKey(boxKey);
  assert.equal(hex(mkey), v.manifestKey, 'manifest key');
  for (const c of v.chunks) {
    const plain = c.pattern !== undefined ? pattern(c.pattern) : fromHex(c.plaintext);
    const sealed = await sealChunk(key, v.fileId, c.index, c.last, plain);
    if (c.sealed !== undefined) {
      assert.equal(hex(sealed), c.sealed, `vector chunk ${c.index}`);
      assert.ok(Buffer.from(await openChunk(key, v.fileId, c.index, c.last, fromHex(c.sealed))).equals(plain));
    }
    assert.equal(await fingerprint(sealed), c.fingerprint, `vector chunk ${c.index} fingerprint`);
  }
  for (const c of v.manifests) {
    const sealed = fromHex(c.sealed);
    const text = await openManifest(mkey, v.boxId, sealed);
    assert.equal(text, c.text, 'vector manifest text');
    checkManifest(text, c.read, 'vector manifest');
    const p = { name: 'AES-GCM', iv: fromHex(c.nonce), additionalData: manifestAAD(v.boxId), tagLength: 128 };
    const again = new Uint8Array(await subtle.encrypt(p, await aesKey(mkey), utf8.encode(text)));
    assert.equal('01' + c.nonce + hex(again), c.sealed, 'vector manifest sealing');
  }
  console.log(`ok vectors: ${v.chunks.length} chunks, ${v.manifests.length} manifests`);
}

await checkSealed();
await checkVectors();
