// The box formats, undone in the browser with WebCrypto: the key text of the
// link, the key derivation, the sealed manifest and the sealed chunks.
// Nothing here sends anything anywhere.

const encoder = new TextEncoder();

export const CHUNK_SIZE = 4194304;
export const TAG_SIZE = 16;

export class FormatError extends Error {}

// The 43-character unpadded base64url text of a 32-byte key, decoded
// strictly: one text per key, no padding, no other characters, and a key of
// only zero bytes is refused.
export function decodeKey(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]{43}$/.test(text)) throw new FormatError('ongeldige sleutel');
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  const out = new Uint8Array(32);
  let bits = 0;
  let acc = 0;
  let n = 0;
  for (const ch of text) {
    acc = ((acc << 6) | alphabet.indexOf(ch)) & 0xffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (acc >> bits) & 0xff;
    }
  }
  // 43 characters carry 258 bits: the last 2 must be zero.
  if ((acc & ((1 << bits) - 1)) !== 0) throw new FormatError('ongeldige sleutel');
  if (out.every((b) => b === 0)) throw new FormatError('ongeldige sleutel');
  return out;
}

export function isID(text) {
  return typeof text === 'string' && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(text);
}

export function chunkCount(size) {
  return size <= 0 ? 1 : Math.floor((size - 1) / CHUNK_SIZE) + 1;
}

function concat(...parts) {
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let off = 0;
  for (const p of parts) {
    out.set(p, off);
    off += p.length;
  }
  return out;
}

function uint64(n) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setBigUint64(0, BigInt(n));
  return b;
}

// HKDF-SHA256 with 32 zero bytes as salt, 32 bytes out, as an AES-256-GCM key.
async function deriveKey(boxKey, info) {
  const ikm = await crypto.subtle.importKey('raw', boxKey, 'HKDF', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: encoder.encode(info) }, ikm, 256);
  try {
    return await crypto.subtle.importKey('raw', bits, { name: 'AES-GCM' }, false, ['decrypt']);
  } finally {
    new Uint8Array(bits).fill(0);
  }
}

export function manifestKey(boxKey) {
  return deriveKey(boxKey, 'kavelo/v1/manifest');
}

export function fileKey(boxKey, fileId) {
  return deriveKey(boxKey, 'kavelo/v1/file/' + fileId);
}

// Opens a sealed manifest: format byte 1, a 12-byte nonce, then the
// ciphertext with its tag; the additional data binds it to the box.
export async function openManifest(key, boxId, sealed) {
  if (sealed.length > 1048576 || sealed.length < 29) throw new FormatError('ongeldige inhoudslijst');
  if (sealed[0] !== 0x01) throw new FormatError('onbekende versie van de inhoudslijst');
  const aad = concat(encoder.encode('kavelo/v1/manifest'), new Uint8Array([0]), encoder.encode(boxId));
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: sealed.subarray(1, 13), additionalData: aad, tagLength: 128 }, key, sealed.subarray(13));
  const m = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
  if (!m || m.v !== 1 || !Array.isArray(m.files)) throw new FormatError('ongeldige inhoudslijst');
  for (const f of m.files) {
    if (!f || !isID(f.id) || !Number.isSafeInteger(f.size) || f.size < 0 || f.chunks !== chunkCount(f.size)) {
      throw new FormatError('ongeldige inhoudslijst');
    }
  }
  return m;
}

// Opens one sealed chunk: the nonce is four zero bytes and the index; the
// additional data names the file, the index and whether it is the last.
export async function openChunk(key, fileId, index, last, sealed) {
  const nonce = concat(new Uint8Array(4), uint64(index));
  const aad = concat(encoder.encode('kavelo/v1/chunk'), new Uint8Array([0]), encoder.encode(fileId), uint64(index),
    new Uint8Array([last ? 1 : 0]));
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 }, key, sealed);
  return new Uint8Array(plain);
}
