// What a download consists of: one file as itself, or several as one ZIP
// ("Alles downloaden"). The page and the download worker take the name,
// length and type from here, so that what the download announces is what
// its stream brings.
import { chunkCount, isID } from './boxcrypto.js';
import { chunkStream } from './stream.js';
import { memberNames, zipLayout, zipStream } from './zip.js';

function validFile(f) {
  return Boolean(f) && isID(f.id) && typeof f.name === 'string' && typeof f.modified === 'string' &&
    Number.isSafeInteger(f.size) && f.size >= 0 && f.chunks === chunkCount(f.size);
}

// A download: {boxId, files: [{id, name, size, chunks, modified}], zipName
// (for more than one file)}.
export function validDownload(d) {
  return Boolean(d) && isID(d.boxId) && Array.isArray(d.files) && d.files.length > 0 && d.files.every(validFile) &&
    (d.files.length === 1 || (typeof d.zipName === 'string' && d.zipName !== ''));
}

// {name, size, contentType, open(onBytes)}: open gives the stream of the
// download's bytes, with the chunks of file i from chunksOf(i) (a
// getChunk for chunkStream); onBytes(n) follows the files' plain bytes.
export function downloadBody(d, chunksOf) {
  const { files } = d;
  if (files.length === 1) {
    const f = files[0];
    return {
      name: f.name || f.id,
      size: f.size,
      contentType: 'application/octet-stream',
      open: (onBytes) => chunkStream(f, chunksOf(0), { onBytes }),
    };
  }
  const names = memberNames(files.map((f) => f.name), files.map((f) => f.id));
  const layout = zipLayout(files.map((f, i) => ({ name: names[i], size: f.size, modified: new Date(f.modified || '') })));
  return {
    name: d.zipName,
    size: layout.size,
    contentType: 'application/zip',
    open: (onBytes) => zipStream(layout, (i) => chunkStream(files[i], chunksOf(i), { onBytes })),
  };
}
