// Text helpers shared by every screen: sizes, dates, counts, state lines,
// and the two error records the page works with. Nothing here touches the
// document, so the node tests can import it directly.

export const GENERIC_ERROR = 'Er ging iets mis. Probeer het opnieuw.';

// An error as the host reports it: `code` from the engine's list, a Dutch
// `message` that may be shown as it stands, and whether a retry may help.
export class CoreError extends Error {
  constructor(code, message, retryable = false) {
    super(message);
    this.name = 'CoreError';
    this.code = code;
    this.retryable = Boolean(retryable);
  }
}

// An error the page itself raises (for example a form field that does not
// read); its message is the page's own Dutch text.
export class UserError extends Error {
  constructor(message) {
    super(message);
    this.name = 'UserError';
  }
}

// Only our own records carry texts meant for the user. Anything else (a
// TypeError, a rejected promise from deep inside the browser) might hold a
// technical detail or an argument, so it is replaced by the generic text.
export function errorMessage(error) {
  if ((error instanceof CoreError || error instanceof UserError) && error.message) {
    return error.message;
  }
  return GENERIC_ERROR;
}

export function codeOf(error) {
  return error instanceof CoreError ? error.code || '' : '';
}

// Decimal units, as GNOME's file manager and file chooser show sizes (GLib's
// g_format_size): 1 kB is 1000 bytes, always one decimal, a decimal comma.
// The same file then reads the same in the file chooser, in this window and
// on the recipient's page.
const UNITS = ['kB', 'MB', 'GB', 'TB'];

export function formatBytes(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '';
  const whole = Math.round(n);
  if (whole < 1000) return whole === 1 ? '1 byte' : `${whole} bytes`;
  let value = n / 1000;
  let unit = 0;
  // 999 960 bytes would round to "1000,0 kB": that is 1,0 MB.
  while (Math.round(value * 10) >= 10000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value.toFixed(1).replace('.', ',')} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond) {
  const n = Number(bytesPerSecond);
  return n > 0 ? `${formatBytes(n)}/s` : '';
}

// A rough "time left" in words; what is left to send over the current
// speed, rounded so that the text does not flicker with every update.
export function timeLeft(bytesLeft, bytesPerSecond) {
  const left = Number(bytesLeft);
  const speed = Number(bytesPerSecond);
  if (!(left > 0) || !(speed > 0)) return '';
  const seconds = left / speed;
  if (!Number.isFinite(seconds)) return '';
  if (seconds < 10) return 'bijna klaar';
  if (seconds < 55) return `nog ongeveer ${Math.max(10, Math.round(seconds / 10) * 10)} seconden`;
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 90) return `nog ongeveer ${plural(minutes, 'minuut', 'minuten')}`;
  const hours = Math.round(seconds / 3600);
  if (hours < 48) return `nog ongeveer ${hours} uur`;
  return `nog ongeveer ${Math.round(hours / 24)} dagen`;
}

const dateFormat = new Intl.DateTimeFormat('nl-NL', { dateStyle: 'medium', timeStyle: 'short' });

export function formatDate(text) {
  if (typeof text !== 'string' || text === '') return '';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '';
  return dateFormat.format(date);
}

export function percent(sent, total) {
  if (typeof total !== 'number' || !(total > 0)) return 0;
  const value = Math.floor((Number(sent) * 100) / total);
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// The local calendar day, as a date input wants its value.
export function dateValue(date) {
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

const STATUS_LABELS = {
  open: 'Open',
  shared: 'Gedeeld',
  expired: 'Verlopen',
  revoked: 'Ingetrokken',
};

export function statusLabel(status) {
  return STATUS_LABELS[status] || String(status || '');
}

const REJECT_LABELS = {
  folder: 'een map kan niet in een pakket',
  not_found: 'bestaat niet (meer)',
  no_access: 'je hebt geen toegang',
  too_large: 'te groot',
  unreadable: 'kan niet worden gelezen',
  unavailable: 'Microsoft 365 gaf geen antwoord',
  duplicate: 'staat al in het pakket',
};

export function rejectLabel(reason) {
  return Object.hasOwn(REJECT_LABELS, reason) ? REJECT_LABELS[reason] : 'kan niet worden toegevoegd';
}

const WAIT_LABELS = {
  offline: 'Wacht op verbinding',
  signin: 'Wacht tot je opnieuw inlogt',
  graph: 'Wacht tot je je opnieuw aanmeldt bij Microsoft 365',
  files: 'Wacht op toestemming voor SharePoint',
};

export function jobLabel(job) {
  const pct = () => percent(job.sentBytes, job.size);
  switch (job.state) {
    case 'queued':
      return 'In de wachtrij';
    case 'verifying':
      return 'Controleren of het bestand ongewijzigd is…';
    case 'uploading':
      return `Uploaden: ${pct()}%`;
    case 'finishing':
      return 'Afronden…';
    case 'done':
      return 'Klaar';
    case 'paused':
      return `Gepauzeerd op ${pct()}%`;
    case 'waiting':
      return Object.hasOwn(WAIT_LABELS, job.wait) ? WAIT_LABELS[job.wait] : 'Wacht';
    case 'failed':
      return (job.error && typeof job.error.message === 'string' && job.error.message) || 'Mislukt';
    default:
      return '';
  }
}

// The upload bar's line. Counts, bytes and speed are given by the caller;
// the bar passes the bytes of the rows it shows, so the bar and the rows
// never disagree about the same upload. Offline, the engine's last speed is
// the speed from before the connection went (no progress event since), so
// the line says what the uploads wait for instead.
export function totalsLabel(totals, { offline = false } = {}) {
  const t = totals || {};
  const parts = [];
  if (t.active > 0) {
    parts.push(`${plural(t.active, 'upload', 'uploads')} bezig (${percent(t.sentBytes, t.totalBytes)}%)`);
    const speed = offline ? '' : formatSpeed(t.bytesPerSecond);
    if (offline) {
      parts.push('wacht op verbinding');
    } else if (speed) {
      parts.push(speed);
      const rest = timeLeft(t.totalBytes - t.sentBytes, t.bytesPerSecond);
      if (rest) parts.push(rest);
    }
  }
  if (t.waiting > 0) parts.push(`${t.waiting} ${t.waiting === 1 ? 'wacht' : 'wachten'}`);
  if (t.paused > 0) parts.push(`${t.paused} gepauzeerd`);
  if (t.failed > 0) parts.push(`${t.failed} ${t.failed === 1 ? 'vraagt' : 'vragen'} aandacht`);
  return parts.join(' · ');
}
