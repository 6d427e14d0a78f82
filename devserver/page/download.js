// The recipient's page: reads the box key from the link's fragment (#k=...),
// fetches the sealed manifest and chunks of the box from this server, and
// decrypts them here. The key stays in this page: it is never sent, and no
// address this page requests contains it.
import { chunkCount, decodeKey, fileKey, isID, manifestKey, openChunk, openManifest, TAG_SIZE } from './boxcrypto.js';
import { passCheck } from './check.js';

const $ = (id) => document.getElementById(id);

function showError(text) {
  const s = $('status');
  s.textContent = text;
  s.classList.add('error');
}

// Sizes as the recipient's desktop shows them (GNOME, GLib's g_format_size)
// and as the sender's window does: decimal units, one decimal, a comma.
export function formatSize(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '';
  const whole = Math.round(n);
  if (whole < 1000) return whole === 1 ? '1 byte' : `${whole} bytes`;
  const units = ['kB', 'MB', 'GB', 'TB'];
  let v = n / 1000;
  let u = 0;
  // 999 960 bytes would round to "1000,0 kB": that is 1,0 MB.
  while (Math.round(v * 10) >= 10000 && u < units.length - 1) {
    v /= 1000;
    u++;
  }
  return `${v.toFixed(1).replace('.', ',')} ${units[u]}`;
}

function formatDate(text) {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return d.toLocaleString('nl-NL', { dateStyle: 'long', timeStyle: 'short' });
}

class HttpError extends Error {
  constructor(status, code) {
    super(`http ${status}`);
    this.status = status;
    this.code = code;
  }
}

async function fetchOK(path) {
  // The session of the recipient's check is a same-origin cookie.
  const res = await fetch(path, { cache: 'no-store', credentials: 'same-origin', referrerPolicy: 'no-referrer' });
  if (!res.ok) {
    let code = '';
    try {
      code = (await res.json()).error || '';
    } catch {
      // no JSON body
    }
    throw new HttpError(res.status, code);
  }
  return res;
}

function boxError(err) {
  if (err instanceof HttpError) {
    if (err.status === 410 && err.code === 'revoked') return 'Dit pakket is ingetrokken door de afzender.';
    if (err.status === 410) return 'Dit pakket is verlopen. Vraag de afzender om het opnieuw te sturen.';
    if (err.status === 404) return 'Dit pakket bestaat niet of is (nog) niet met je gedeeld.';
    if (err.status === 401) {
      return 'Je toegang tot dit pakket is verlopen. Laad de pagina opnieuw en vraag een nieuwe code aan.';
    }
    return 'De server gaf een fout. Probeer het later opnieuw.';
  }
  if (err instanceof TypeError) return 'Geen verbinding met de server. Probeer het later opnieuw.';
  return 'De link past niet bij dit pakket, of het pakket is beschadigd.';
}

async function saveFile(boxId, boxKey, mf, button, state) {
  button.disabled = true;
  state.classList.remove('error');
  const parts = [];
  try {
    const key = await fileKey(boxKey, mf.id);
    let received = 0;
    for (let i = 0; i < mf.chunks; i++) {
      state.textContent = `Ophalen en ontsleutelen… ${Math.floor((100 * i) / mf.chunks)}%`;
      const res = await fetchOK(`/recipient/v1/boxes/${boxId}/files/${mf.id}/chunks/${i}`);
      const sealed = new Uint8Array(await res.arrayBuffer());
      const plain = await openChunk(key, mf.id, i, i + 1 === mf.chunks, sealed);
      received += plain.length;
      parts.push(plain);
    }
    if (received !== mf.size) throw new Error('grootte klopt niet');
    const blob = new Blob(parts, { type: mf.type || 'application/octet-stream' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = mf.name || mf.id;
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    state.textContent = 'Opgeslagen.';
  } catch (err) {
    state.textContent = err instanceof HttpError && err.status !== 404
      ? boxError(err)
      : 'Dit bestand kon niet worden ontsleuteld of is niet compleet.';
    state.classList.add('error');
  } finally {
    button.disabled = false;
  }
}

function renderFile(boxId, boxKey, mf, serverFile) {
  const li = document.createElement('li');
  li.className = 'file';
  li.dataset.fileId = mf.id;
  const name = document.createElement('span');
  name.className = 'file-name';
  name.textContent = mf.name || '(zonder naam)';
  const size = document.createElement('span');
  size.className = 'file-size';
  size.textContent = formatSize(mf.size);
  const state = document.createElement('span');
  state.className = 'file-state';
  li.append(name, size);
  const complete = serverFile && serverFile.chunks === mf.chunks &&
    serverFile.cipherSize === mf.size + TAG_SIZE * chunkCount(mf.size);
  if (complete) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'save';
    button.dataset.fileId = mf.id;
    button.textContent = 'Opslaan';
    button.addEventListener('click', () => saveFile(boxId, boxKey, mf, button, state));
    li.append(button);
  } else {
    state.textContent = 'Dit bestand is niet (volledig) beschikbaar.';
    state.classList.add('error');
  }
  li.append(state);
  return li;
}

async function main() {
  const m = /^\/d\/([^/]+)$/.exec(location.pathname);
  const boxId = m ? m[1] : '';
  if (!isID(boxId)) return showError('Deze link is ongeldig.');
  const hash = location.hash.startsWith('#') ? location.hash.slice(1) : '';
  const keyText = new URLSearchParams(hash).get('k');
  let boxKey;
  try {
    boxKey = decodeKey(keyText);
  } catch {
    return showError('De sleutel in de link ontbreekt of is ongeldig. Controleer of je de hele link hebt gekopieerd.');
  }

  let box;
  let manifest;
  try {
    const check = await passCheck(boxId);
    if (!check.ok) throw new HttpError(check.status, check.code);
    box = await (await fetchOK(`/recipient/v1/boxes/${boxId}`)).json();
    const sealed = new Uint8Array(await (await fetchOK(`/recipient/v1/boxes/${boxId}/manifest`)).arrayBuffer());
    manifest = await openManifest(await manifestKey(boxKey), boxId, sealed);
  } catch (err) {
    return showError(boxError(err));
  }

  const serverFiles = new Map((box.files || []).map((f) => [f.fileId, f]));
  if (manifest.description) {
    $('description').textContent = manifest.description;
    $('description').hidden = false;
  }
  if (manifest.message) {
    $('message').textContent = manifest.message;
    $('message').hidden = false;
  }
  $('expiry').textContent = `Beschikbaar tot ${formatDate(box.expiresAt)}.`;
  const list = $('files');
  for (const mf of manifest.files) list.append(renderFile(boxId, boxKey, mf, serverFiles.get(mf.id)));
  const n = manifest.files.length;
  $('status').textContent = n === 1 ? 'Er staat 1 bestand voor je klaar.' : `Er staan ${n} bestanden voor je klaar.`;
  $('box').hidden = false;
  document.body.dataset.ready = 'true';
}

// Imported elsewhere (the size rule is checked against the window's own),
// there is no page to fill.
if (typeof document !== 'undefined') main();
