// The Content-Disposition of a download: an attachment with the file's name,
// once as plain ASCII for old clients (every other character replaced) and
// once in full as UTF-8 (RFC 6266 with the encoding of RFC 5987), which
// every current browser prefers.
export function contentDisposition(name) {
  // A lone surrogate (possible in a manifest's JSON) cannot be encoded: it becomes U+FFFD.
  const text = String(name ?? '').toWellFormed();
  const ascii = text.replace(/[^\x20-\x7e]|["\\%]/g, '_').trim() || 'download';
  // encodeURIComponent leaves ' ( ) * as they are; RFC 5987 allows none of them.
  const encoded = encodeURIComponent(text).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encoded}`;
}
