// The fields of a new box (shared by the new-box screen and the offer
// dialog), reading them into a NewBox, and the summary of an add result.

import { el } from '../dom.js';
import { UserError, plural, rejectLabel } from '../format.js';

const DAY_MS = 24 * 60 * 60 * 1000;
const DEFAULT_DAYS = 7;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

let group = 0;

// Days beyond any date a date field or a Date can hold.
const FAR_DAYS = 1000000;

// The server's limit on expiry in days, 0 for none. A limit further out
// than any date the page can show is no limit here (the engine still checks
// the server's own number).
export function maxExpiryDaysOf(status) {
  const days = status && status.limits ? Number(status.limits.maxExpiryDays) : 0;
  return Number.isFinite(days) && days > 0 && days < FAR_DAYS ? Math.floor(days) : 0;
}

function addDays(date, days) {
  const d = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  d.setDate(d.getDate() + days);
  return d;
}

// The expiry moment for a date field's value: that day at 23:59 local time,
// but never beyond the server's maximum.
export function expiryFrom(value, maxDays, now = new Date()) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof value === 'string' ? value : '');
  if (!m) throw new UserError('Kies een verloopdatum.');
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const expiry = new Date(y, mo - 1, d, 23, 59, 0, 0);
  // Date rolls 31 February over into March; such a day does not exist.
  const valid = !Number.isNaN(expiry.getTime()) && expiry.getFullYear() === y &&
    expiry.getMonth() === mo - 1 && expiry.getDate() === d;
  if (!valid || expiry.getTime() <= now.getTime()) {
    throw new UserError('De verloopdatum moet in de toekomst liggen.');
  }
  if (!(maxDays > 0)) return expiry;
  const latest = new Date(now.getTime() + maxDays * DAY_MS - 60 * 1000);
  return expiry.getTime() < latest.getTime() ? expiry : latest;
}

// The date field is plain text in the Dutch order. A browser's own date
// field shows the order of the system's language, which on a computer set
// to English puts the month first under Dutch texts.
export const DATE_FORMAT = 'dd-mm-jjjj';

export function dutchDate(date) {
  return `${pad2(date.getDate())}-${pad2(date.getMonth() + 1)}-${String(date.getFullYear()).padStart(4, '0')}`;
}

// "14-3-2031", "14/03/2031" or "14.03.2031" (and the "2031-03-14" of a date
// field) become "2031-03-14"; anything else gives empty text.
export function readDate(text) {
  const t = String(text || '').trim();
  const iso = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  if (iso) return t;
  const m = /^(\d{1,2})[-/.](\d{1,2})[-/.](\d{4})$/.exec(t);
  return m ? `${m[3]}-${pad2(Number(m[2]))}-${pad2(Number(m[1]))}` : '';
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// RFC 3339 in UTC, whole seconds.
export function rfc3339(date) {
  return new Date(Math.floor(date.getTime() / 1000) * 1000).toISOString().replace('.000Z', 'Z');
}

export function readRecipient(text) {
  const recipient = String(text || '').trim().toLowerCase();
  return EMAIL.test(recipient) ? recipient : '';
}

function field(id, label, control, hint) {
  const hintId = `${id}-hint`;
  control.setAttribute('id', id);
  control.setAttribute('aria-describedby', hintId);
  return el('div', { class: 'field' },
    el('label', { for: id }, label),
    control,
    el('p', { class: 'hint', id: hintId }, hint));
}

export function boxFields(maxExpiryDays, now = new Date()) {
  group += 1;
  const prefix = `box${group}`;
  const max = maxExpiryDays > 0 ? maxExpiryDays : 0;
  const defaultDays = max > 0 ? Math.min(DEFAULT_DAYS, max) : DEFAULT_DAYS;

  const email = el('input', {
    type: 'email', name: 'recipient', maxlength: '254', autocomplete: 'off', spellcheck: 'false',
    required: true,
  });
  const date = el('input', {
    type: 'text', name: 'expires', required: true, inputmode: 'numeric', autocomplete: 'off',
    spellcheck: 'false', maxlength: '10', placeholder: DATE_FORMAT, class: 'date-field',
    value: dutchDate(addDays(now, defaultDays)),
  });
  const description = el('textarea', { name: 'description', rows: '3', maxlength: '500' });

  const elements = [
    field(`${prefix}-email`, 'E-mailadres van de ontvanger', email,
      'Alleen dit adres kan de bestanden ophalen, met een eenmalige code.'),
    field(`${prefix}-expires`, 'Verloopdatum', date, max > 0
      ? `Dag-maand-jaar (${DATE_FORMAT}). Daarna worden de bestanden verwijderd. Maximaal ${max} dagen vanaf vandaag.`
      : `Dag-maand-jaar (${DATE_FORMAT}). Daarna worden de bestanden verwijderd.`),
    field(`${prefix}-description`, 'Omschrijving (optioneel)', description,
      'Wordt versleuteld opgeslagen; alleen jij en de ontvanger kunnen dit lezen.'),
  ];

  function read() {
    const recipientEmail = readRecipient(email.value);
    if (!recipientEmail) {
      email.focus();
      throw new UserError('Vul een geldig e-mailadres van de ontvanger in.');
    }
    let expiry;
    try {
      const typed = date.value.trim();
      const value = readDate(typed);
      if (typed && !value) throw new UserError(`Schrijf de verloopdatum als ${DATE_FORMAT}, bijvoorbeeld ${dutchDate(addDays(new Date(), defaultDays))}.`);
      expiry = expiryFrom(value, max, new Date());
    } catch (err) {
      date.focus();
      throw err;
    }
    return { recipientEmail, expiresAt: rfc3339(expiry), description: description.value.trim() };
  }

  return { elements, email, date, description, read };
}

// One line about what an add did; a warning when anything was left out or
// nothing went in.
export function addSummary(result) {
  const r = result || {};
  const added = Number(r.added) || 0;
  const restarted = Number(r.restarted) || 0;
  const skipped = Array.isArray(r.skipped) ? r.skipped : [];
  const parts = [];
  if (added > 0) parts.push(`${plural(added, 'bestand', 'bestanden')} toegevoegd.`);
  if (restarted > 0) parts.push(`${plural(restarted, 'onderbroken upload', 'onderbroken uploads')} opnieuw begonnen.`);
  if (skipped.length > 0) {
    const list = skipped.map((s) => `${(s && s.name) || '(zonder naam)'} (${rejectLabel(s && s.reason)})`);
    parts.push(`Niet toegevoegd: ${list.join(', ')}.`);
  }
  if (parts.length === 0) parts.push('Er is niets toegevoegd.');
  const kind = skipped.length > 0 || added === 0 ? 'warn' : 'ok';
  return { kind, text: parts.join(' ') };
}
