// The download machinery's pure parts in Node: CRC-32, member names, the
// Content-Disposition of a name, retry waits, and a ZIP written by zipStream
// read back by Python's zipfile, ZIP64 included (its 4 GiB member written as
// a sparse file, so the test stays small on disk).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { contentDisposition } from '../disposition.js';
import { fetchSealed, retryWait, SealedBuffers } from '../stream.js';
import { crc32, memberNames, zipLayout, zipStream } from '../zip.js';

test('crc32 matches the standard check value, also when continued', () => {
  const text = new TextEncoder().encode('123456789');
  assert.equal(crc32(text), 0xcbf43926);
  assert.equal(crc32(text.subarray(5), crc32(text.subarray(0, 5))), 0xcbf43926);
  assert.equal(crc32(new Uint8Array(0)), 0);
});

test('member names unpack as one file each, without clashes', () => {
  const fallback = ['id-1', 'id-2', 'id-3', 'id-4', 'id-5', 'id-6', 'id-7'];
  assert.deepEqual(
    memberNames(['a.txt', 'A.txt', '../../etc/passwd', '..', ' ', 'map\\b\u0007.txt', 'a.txt'], fallback),
    ['a.txt', 'A (2).txt', '.._.._etc_passwd', 'id-4', 'id-5', 'map_b_.txt', 'a (3).txt']);
});

test('Content-Disposition carries any name (RFC 6266, RFC 5987)', () => {
  const cases = [
    ['rapport.pdf', `attachment; filename="rapport.pdf"; filename*=UTF-8''rapport.pdf`],
    ['Café ☕.txt', `attachment; filename="Caf_ _.txt"; filename*=UTF-8''Caf%C3%A9%20%E2%98%95.txt`],
    [`"a"\\b's (1)*.txt`, `attachment; filename="_a__b's (1)*.txt"; filename*=UTF-8''%22a%22%5Cb%27s%20%281%29%2A.txt`],
    ['\ud800x', `attachment; filename="_x"; filename*=UTF-8''%EF%BF%BDx`],
    ['', `attachment; filename="download"; filename*=UTF-8''`],
  ];
  for (const [name, want] of cases) assert.equal(contentDisposition(name), want, name);
});

test('retry waits grow and honour Retry-After within bounds', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  assert.equal(retryWait(1, null, now), 1000);
  assert.equal(retryWait(2, null, now), 2000);
  assert.equal(retryWait(1, '5', now), 5000);
  assert.equal(retryWait(2, '0', now), 2000);
  assert.equal(retryWait(1, 'Thu, 01 Jan 2026 00:00:07 GMT', now), 7000);
  assert.equal(retryWait(1, '86400', now), 60_000);
  assert.equal(retryWait(1, 'soon', now), 1000);
});

// A body of `n` bytes that differ from those of other lengths.
function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + n) & 0xff;
  return b;
}

test('sealed chunks are read whole into reused buffers, and one too long shows as such', async (t) => {
  // /N answers N bytes, written in pieces of 100000, so that reads end mid-buffer.
  const server = http.createServer((req, res) => {
    const body = pattern(Number(req.url.slice(1)));
    res.writeHead(200, { 'Content-Length': String(body.length) });
    for (let at = 0; at < body.length; at += 100000) res.write(body.subarray(at, at + 100000));
    res.end();
  });
  server.listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  t.after(() => server.close());
  const origin = `http://127.0.0.1:${server.address().port}`;
  const longest = 4 * 1024 * 1024 + 16;
  const buffers = new SealedBuffers();
  // Each case reads into the buffer the one before gave back.
  for (const [n, want] of [[longest, longest], [1, 1], [0, 0], [longest + 100, longest + 1], [17, 17]]) {
    const got = await fetchSealed(`${origin}/${n}`, { buffers });
    assert.equal(got.length, want, `a body of ${n} bytes`);
    assert.ok(Buffer.from(got.buffer, got.byteOffset, got.length).equals(pattern(n).subarray(0, want)), `the bytes of ${n}`);
    buffers.give(got);
  }
});

// Zeros that writeZip leaves as a hole in the file.
const ZEROS = new Uint8Array(1 << 24);

// A member of `size` bytes, all equal to `fill`, in pieces of at most `chunk`.
function member(size, fill, chunk = 1 << 24) {
  let left = size;
  const block = fill === 0 ? ZEROS : new Uint8Array(Math.min(chunk, Math.max(size, 1))).fill(fill);
  return new ReadableStream({
    pull(c) {
      if (left === 0) return c.close();
      const n = Math.min(left, block.length);
      left -= n;
      c.enqueue(block.subarray(0, n));
    },
  });
}

// Writes the archive to `file`, with the pieces of ZEROS as holes.
async function writeZip(file, layout, open) {
  const fd = openSync(file, 'w');
  let at = 0;
  try {
    for await (const part of zipStream(layout, open)) {
      if (part.buffer !== ZEROS.buffer) writeSync(fd, part, 0, part.length, at);
      at += part.length;
    }
  } finally {
    closeSync(fd);
  }
  return at;
}

function pythonList(file, { read }) {
  const script = `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if sys.argv[2] == "read" and z.testzip(): sys.exit("bad CRC")
print(json.dumps([[i.filename, i.file_size, i.flag_bits, i.compress_type, i.CRC] for i in z.infolist()]))
`;
  return JSON.parse(execFileSync('python3', ['-c', script, file, read ? 'read' : 'list'], { encoding: 'utf8' }));
}

test('zipStream writes what zipfile reads, names in UTF-8', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavelo-zip-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const files = [
    { name: 'leeg', size: 0, modified: new Date(2026, 2, 4, 5, 6, 8) },
    { name: 'één ☕.txt', size: 70_000, modified: new Date('') },
    { name: 'drie.bin', size: 3, modified: new Date(1970, 0, 1) },
  ];
  const layout = zipLayout(files);
  const file = path.join(dir, 'a.zip');
  assert.equal(await writeZip(file, layout, (i) => member(files[i].size, i + 1, 4096)), layout.size);
  const got = pythonList(file, { read: true });
  assert.deepEqual(got.map(([n, s, flags, method]) => [n, s, flags, method]),
    files.map((f) => [f.name, f.size, 0x808, 0]));
  assert.equal(got[1][4], crc32(new Uint8Array(70_000).fill(2)));
});

test('a member of 4 GiB or more gets ZIP64 sizes, and later members ZIP64 offsets', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavelo-zip64-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const big = 2 ** 32 + 5;
  const files = [{ name: 'groot.bin', size: big }, { name: 'klein.txt', size: 10 }];
  const layout = zipLayout(files);
  assert.ok(layout.entries[0].big && !layout.entries[0].far && layout.entries[1].far && layout.zip64End);
  const file = path.join(dir, 'big.zip');
  // The big member is zeros (a hole on disk); its CRC is still computed over every byte.
  await writeZip(file, layout, (i) => member(files[i].size, i === 0 ? 0 : 7));
  const got = pythonList(file, { read: false });
  assert.deepEqual(got.map(([n, s]) => [n, s]), [['groot.bin', big], ['klein.txt', 10]]);
  assert.equal(got[1][4], crc32(new Uint8Array(10).fill(7)));
  // The small member behind the 4 GiB offset reads back whole, CRC checked.
  const small = execFileSync('python3', ['-c', 'import sys,zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("klein.txt"))', file]);
  assert.deepEqual([...small], new Array(10).fill(7));
});
