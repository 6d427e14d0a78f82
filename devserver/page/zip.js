// A ZIP archive written as a stream: members stored as they are (no
// compression), names in UTF-8 with the language-encoding flag, each member's
// CRC-32 computed while its bytes pass and written in a data descriptor after
// it. The sizes are known beforehand, so the whole layout, and with it the
// archive's length, is fixed before the first byte; ZIP64 records are used
// where a size or an offset does not fit in 32 bits.

const FLAGS = 0x0808;  // bit 3: data descriptor follows; bit 11: names in UTF-8
const LIMIT32 = 0xffffffff;  // also the marker that says "see the ZIP64 field"
const LIMIT16 = 0xffff;
const UNIX_FILE = 0o100644 * 0x10000;  // external attributes: a plain file, rw-r--r--
const encoder = new TextEncoder();

const CRC_TABLE = (() => {
  const t = new Uint32Array(256 * 4);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  // Slicing by four: four bytes per step instead of one.
  for (let n = 0; n < 256; n++) {
    for (let s = 1; s < 4; s++) t[s * 256 + n] = (t[(s - 1) * 256 + n] >>> 8) ^ t[t[(s - 1) * 256 + n] & 0xff];
  }
  return t;
})();

// CRC-32 (as in ZIP and gzip) of `bytes` continued from `crc` (0 to start).
export function crc32(bytes, crc = 0) {
  const t = CRC_TABLE;
  let c = ~crc >>> 0;
  let i = 0;
  const n = bytes.length;
  for (; i + 4 <= n; i += 4) {
    c ^= bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24);
    c = t[768 + (c & 0xff)] ^ t[512 + ((c >>> 8) & 0xff)] ^ t[256 + ((c >>> 16) & 0xff)] ^ t[c >>> 24];
  }
  for (; i < n; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// A member name that unpacks as one file in the folder it is unpacked in: no
// folder separators, no control characters, never "." or "..". Names that
// would coincide (also in another letter case) get " (2)", " (3)" ...
export function memberNames(names, fallbacks) {
  const seen = new Set();
  return names.map((raw, i) => {
    let name = String(raw ?? '').replace(/[\u0000-\u001f\u007f/\\]/g, '_').trim();
    if (name === '' || name === '.' || name === '..') name = fallbacks[i];
    const dot = name.lastIndexOf('.');
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
    for (let k = 2; seen.has(name.toLowerCase()); k++) name = `${stem} (${k})${ext}`;
    seen.add(name.toLowerCase());
    return name;
  });
}

// MS-DOS date and time of a Date, in local time as unpackers read it;
// before 1980 (or no valid date) becomes 1 January 1980.
function dosDateTime(d) {
  if (!(d instanceof Date) || Number.isNaN(d.getTime()) || d.getFullYear() < 1980) d = new Date(1980, 0, 1);
  const year = Math.min(d.getFullYear(), 2107);
  return {
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
  };
}

class Writer {
  constructor(size) {
    this.bytes = new Uint8Array(size);
    this.view = new DataView(this.bytes.buffer);
    this.at = 0;
  }
  u16(v) { this.view.setUint16(this.at, v, true); this.at += 2; return this; }
  u32(v) { this.view.setUint32(this.at, v, true); this.at += 4; return this; }
  u64(v) { this.view.setBigUint64(this.at, BigInt(v), true); this.at += 8; return this; }
  raw(b) { this.bytes.set(b, this.at); this.at += b.length; return this; }
}

// The layout of an archive of `files` ({name, size, modified}), names
// already made safe: each member's offset and whether it needs ZIP64, and
// the archive's total length.
export function zipLayout(files) {
  let offset = 0;
  const entries = files.map((f) => {
    const name = encoder.encode(f.name);
    // Sizes that do not fit: a ZIP64 field in the local header, 8-byte sizes in the descriptor.
    const big = f.size >= LIMIT32;
    // An offset that does not fit: a ZIP64 field in the central directory.
    const far = offset >= LIMIT32;
    const e = { name, size: f.size, offset, big, far, when: dosDateTime(f.modified), crc: 0 };
    e.localSize = 30 + name.length + (big ? 20 : 0);
    e.descriptorSize = big ? 24 : 16;
    e.centralExtra = big || far ? 4 + (big ? 16 : 0) + (far ? 8 : 0) : 0;
    offset += e.localSize + f.size + e.descriptorSize;
    return e;
  });
  const cdOffset = offset;
  const cdSize = entries.reduce((n, e) => n + 46 + e.name.length + e.centralExtra, 0);
  const zip64End = entries.length >= LIMIT16 || cdOffset >= LIMIT32 || cdSize >= LIMIT32;
  const size = cdOffset + cdSize + (zip64End ? 56 + 20 : 0) + 22;
  return { entries, cdOffset, cdSize, zip64End, size };
}

function needed(e) {
  return e.big || e.far ? 45 : 20;
}

function localHeader(e) {
  const w = new Writer(e.localSize);
  w.u32(0x04034b50).u16(needed(e)).u16(FLAGS).u16(0).u16(e.when.time).u16(e.when.date);
  // CRC and sizes follow in the data descriptor.
  w.u32(0).u32(e.big ? LIMIT32 : 0).u32(e.big ? LIMIT32 : 0);
  w.u16(e.name.length).u16(e.big ? 20 : 0).raw(e.name);
  if (e.big) w.u16(0x0001).u16(16).u64(0).u64(0);
  return w.bytes;
}

function dataDescriptor(e) {
  const w = new Writer(e.descriptorSize);
  w.u32(0x08074b50).u32(e.crc);
  if (e.big) w.u64(e.size).u64(e.size);
  else w.u32(e.size).u32(e.size);
  return w.bytes;
}

function centralDirectory(layout) {
  const { entries, cdOffset, cdSize, zip64End } = layout;
  const w = new Writer(layout.size - cdOffset);
  for (const e of entries) {
    w.u32(0x02014b50).u16(0x0300 | 45).u16(needed(e)).u16(FLAGS).u16(0).u16(e.when.time).u16(e.when.date);
    w.u32(e.crc).u32(e.big ? LIMIT32 : e.size).u32(e.big ? LIMIT32 : e.size);
    w.u16(e.name.length).u16(e.centralExtra).u16(0).u16(0).u16(0).u32(UNIX_FILE);
    w.u32(e.far ? LIMIT32 : e.offset).raw(e.name);
    if (e.centralExtra) {
      w.u16(0x0001).u16(e.centralExtra - 4);
      if (e.big) w.u64(e.size).u64(e.size);
      if (e.far) w.u64(e.offset);
    }
  }
  const n = entries.length;
  if (zip64End) {
    const end64 = cdOffset + cdSize;
    w.u32(0x06064b50).u64(44).u16(0x0300 | 45).u16(45).u32(0).u32(0).u64(n).u64(n).u64(cdSize).u64(cdOffset);
    w.u32(0x07064b50).u32(0).u64(end64).u32(1);
  }
  w.u32(0x06054b50).u16(0).u16(0).u16(Math.min(n, LIMIT16)).u16(Math.min(n, LIMIT16));
  w.u32(Math.min(cdSize, LIMIT32)).u32(Math.min(cdOffset, LIMIT32)).u16(0);
  return w.bytes;
}

// The archive as a ReadableStream; openData(i) gives member i's bytes as a
// ReadableStream, asked for only when its turn comes. A member that errors,
// or brings more or fewer bytes than its size, errors the archive.
export function zipStream(layout, openData) {
  async function* parts() {
    for (let i = 0; i < layout.entries.length; i++) {
      const e = layout.entries[i];
      yield localHeader(e);
      reader = openData(i).getReader();
      let crc = 0;
      let n = 0;
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          n += value.length;
          if (n > e.size) throw new Error('lid is langer dan aangekondigd');
          crc = crc32(value, crc);
          yield value;
        }
      } finally {
        reader.releaseLock();
        reader = null;
      }
      if (n !== e.size) throw new Error('lid is korter dan aangekondigd');
      e.crc = crc;
      yield dataDescriptor(e);
    }
    yield centralDirectory(layout);
  }
  let reader = null;  // of the member being written
  const it = parts();
  return new ReadableStream({
    async pull(controller) {
      const { done, value } = await it.next();
      if (done) controller.close();
      else controller.enqueue(value);
    },
    // Cancelling the archive stops the member being read, and with it its fetches.
    async cancel(reason) {
      await reader?.cancel(reason);
    },
  }, { highWaterMark: 0 });
}
