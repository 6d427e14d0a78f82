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

const UNITS = ['kB', 'MB', 'GB', 'TB'];

export function formatBytes(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${Math.round(n)} bytes`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 100 ? String(Math.round(value)) : value.toFixed(1).replace('.', ',');
  return `${text} ${UNITS[unit]}`;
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

export function totalsLabel(totals) {
  const t = totals || {};
  const parts = [];
  if (t.active > 0) {
    parts.push(`${plural(t.active, 'upload', 'uploads')} bezig (${percent(t.sentBytes, t.totalBytes)}%)`);
  }
  if (t.waiting > 0) parts.push(`${t.waiting} wacht`);
  if (t.paused > 0) parts.push(`${t.paused} gepauzeerd`);
  if (t.failed > 0) parts.push(`${t.failed} vraagt aandacht`);
  return parts.join(' · ');
}
