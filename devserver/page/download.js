// The recipient's page: reads the box key from the link's fragment (#k=...),
// fetches the sealed manifest of the box from this server and opens it here,
// and saves files through the download worker (save.js), which fetches and
// decrypts them chunk by chunk. The key stays in the browser: it is never
// sent, and no address this page or the worker requests contains it.
import { chunkCount, decodeKey, fileKey, isID, manifestKey, openManifest, TAG_SIZE } from './boxcrypto.js';
import { passCheck } from './check.js';
import { save } from './save.js';
import { errorCode, FETCH_OPTIONS, HttpError } from './stream.js';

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

// Progress as the recipient reads it: "12,3 MB van 300,0 MB · 45,6 MB/s · nog 6 s".
export function formatProgress(done, total, seconds) {
  const parts = [`${formatSize(done)} van ${formatSize(total)}`];
  if (seconds > 0.5 && done > 0) {
    const rate = done / seconds;
    parts.push(`${formatSize(rate)}/s`);
    if (done < total) parts.push(`nog ${formatDuration((total - done) / rate)}`);
  }
  return parts.join(' · ');
}

export function formatDuration(seconds) {
  const s = Math.max(1, Math.ceil(seconds));
  if (s < 60) return `${s} s`;
  const m = Math.ceil(s / 60);
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} u ${m % 60} min`;
}

async function fetchOK(path) {
  // The session of the recipient's check is a same-origin cookie: every
  // fetch of this page and of its workers carries it (FETCH_OPTIONS).
  const res = await fetch(path, FETCH_OPTIONS);
  if (!res.ok) throw new HttpError(res.status, await errorCode(res));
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

const DAMAGED = 'Dit bestand is onderweg beschadigd of de link klopt niet.';

// The text for a download that failed.
function failureText(r) {
  if (r.reason === 'canceled') return 'Het downloaden is afgebroken.';
  if (r.reason === 'network') return 'Geen verbinding met de server. Probeer het later opnieuw.';
  // A chunk that the server no longer has: the file is not whole.
  if (r.reason === 'http' && r.status !== 404) return boxError(new HttpError(r.status, r.code));
  return DAMAGED;
}

// Saves `files` (one, or more as one ZIP) and shows how far it is in `state`.
async function saveFiles(boxId, boxKey, files, zipName, buttons, state) {
  for (const b of buttons) b.disabled = true;
  state.classList.remove('error');
  state.textContent = 'Ophalen en ontsleutelen…';
  const started = performance.now();
  try {
    const withKeys = await Promise.all(files.map(async (mf) => ({
      id: mf.id, name: mf.name || mf.id, size: mf.size, chunks: mf.chunks, modified: mf.modified || '',
      key: await fileKey(boxKey, mf.id),
    })));
    const r = await save(boxId, withKeys, zipName, (done, all) => {
      state.textContent = formatProgress(done, all, (performance.now() - started) / 1000);
    });
    if (r.type === 'done') {
      state.textContent = 'Opgeslagen.';
    } else {
      state.textContent = failureText(r);
      state.classList.add('error');
    }
  } catch {
    state.textContent = DAMAGED;
    state.classList.add('error');
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

function available(mf, serverFile) {
  return Boolean(serverFile && serverFile.chunks === mf.chunks &&
    serverFile.cipherSize === mf.size + TAG_SIZE * chunkCount(mf.size));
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
  if (available(mf, serverFile)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'save';
    button.dataset.fileId = mf.id;
    button.textContent = 'Opslaan';
    button.addEventListener('click', () => saveFiles(boxId, boxKey, [mf], '', [button], state));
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
  const ready = manifest.files.filter((mf) => available(mf, serverFiles.get(mf.id)));
  if (ready.length > 1) {
    const button = $('save-all');
    button.hidden = false;
    button.addEventListener('click', () =>
      saveFiles(boxId, boxKey, ready, `kavelo-${boxId.slice(0, 8)}.zip`, [button], $('save-all-state')));
  }
  const n = manifest.files.length;
  $('status').textContent = n === 1 ? 'Er staat 1 bestand voor je klaar.' : `Er staan ${n} bestanden voor je klaar.`;
  $('box').hidden = false;
  document.body.dataset.ready = 'true';
}

// Imported elsewhere (the size rule is checked against the window's own),
// there is no page to fill.
if (typeof document !== 'undefined') main();
