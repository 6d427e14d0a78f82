// Pure helpers of the page: formatting, totals, box fields, add summaries,
// job actions and the reply envelope.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CoreError, UserError, codeOf, dateValue, errorMessage, formatBytes, formatDate, formatSpeed, jobLabel, percent, plural,
  rejectLabel, statusLabel, timeLeft, totalsLabel,
} from '../js/format.js';
import { formatSize as recipientSize } from '../../devserver/page/download.js';
import { unwrapReply } from '../js/bridge.js';
import { totalsOf } from '../js/app.js';
import { addSummary, dutchDate, expiryFrom, maxExpiryDaysOf, readDate, readRecipient, rfc3339 } from '../js/views/boxform.js';
import { jobActionFor, jobActionsFor, jobShape } from '../js/views/jobrow.js';
import { questionText } from '../js/views/offer.js';
import { waitingText } from '../js/views/login.js';
import { aboutText } from '../js/views/settings.js';

test('formatBytes in decimal units, as the desktop shows sizes', () => {
  const cases = [
    [0, '0 bytes'], [1, '1 byte'], [999, '999 bytes'], [999.4, '999 bytes'], [1000, '1,0 kB'], [1024, '1,0 kB'],
    [1536, '1,5 kB'], [100000, '100,0 kB'], [99949, '99,9 kB'], [999949, '999,9 kB'], [999960, '1,0 MB'],
    [1000 ** 2, '1,0 MB'], [50 * 1024 ** 2, '52,4 MB'], [5 * 1000 ** 3, '5,0 GB'], [2048 * 1000 ** 4, '2048,0 TB'],
    [-1, ''], [NaN, ''], [Infinity, ''], ['12', ''], [null, ''], [undefined, ''],
  ];
  for (const [n, want] of cases) {
    assert.equal(formatBytes(n), want, `formatBytes(${n})`);
    // The recipient's page shows the same file with the same size.
    assert.equal(recipientSize(n), want, `the recipient's page for ${n}`);
  }
});

test('speed and time left', () => {
  const speeds = [[12.3e6, '12,3 MB/s'], [999, '999 bytes/s'], [0, ''], [-5, ''], [undefined, '']];
  for (const [n, want] of speeds) assert.equal(formatSpeed(n), want, `formatSpeed(${n})`);
  const lefts = [
    [0, 100, ''], [100, 0, ''], [5, 1, 'bijna klaar'], [30, 1, 'nog ongeveer 30 seconden'], [12, 1, 'nog ongeveer 10 seconden'],
    [60, 1, 'nog ongeveer 1 minuut'], [89, 1, 'nog ongeveer 1 minuut'], [150, 1, 'nog ongeveer 3 minuten'],
    [89 * 60, 1, 'nog ongeveer 89 minuten'], [3 * 3600, 1, 'nog ongeveer 3 uur'], [72 * 3600, 1, 'nog ongeveer 3 dagen'],
  ];
  for (const [left, speed, want] of lefts) assert.equal(timeLeft(left, speed), want, `timeLeft(${left}, ${speed})`);
});

test('percent clamps and rounds down', () => {
  const cases = [[50, 100, 50], [1, 3, 33], [2, 3, 66], [5, 0, 0], [5, -1, 0], [150, 100, 100], [-5, 100, 0], [undefined, 100, 0]];
  for (const [sent, total, want] of cases) assert.equal(percent(sent, total), want, `percent(${sent}, ${total})`);
});

test('plural, dates and labels', () => {
  assert.equal(plural(1, 'bestand', 'bestanden'), '1 bestand');
  assert.equal(plural(0, 'bestand', 'bestanden'), '0 bestanden');
  assert.equal(formatDate('geen datum'), '');
  assert.equal(formatDate(''), '');
  assert.equal(formatDate(null), '');
  assert.match(formatDate('2031-03-14T12:00:00Z'), /14 mrt 2031/);
  assert.equal(dateValue(new Date(2031, 0, 5)), '2031-01-05');
  assert.equal(statusLabel('revoked'), 'Ingetrokken');
  assert.equal(rejectLabel('folder'), 'een map kan niet in een pakket');
  assert.equal(rejectLabel('duplicate'), 'staat al in het pakket');
  assert.equal(rejectLabel('iets_anders'), 'kan niet worden toegevoegd');
  assert.equal(rejectLabel('toString'), 'kan niet worden toegevoegd');
});

test('jobLabel per state', () => {
  const base = { size: 200, sentBytes: 50 };
  const cases = [
    [{ state: 'queued' }, 'In de wachtrij'],
    [{ state: 'verifying' }, 'Controleren of het bestand ongewijzigd is…'],
    [{ state: 'uploading' }, 'Uploaden: 25%'],
    [{ state: 'uploading', size: 0 }, 'Uploaden: 0%'],
    [{ state: 'finishing' }, 'Afronden…'],
    [{ state: 'done' }, 'Klaar'],
    [{ state: 'paused' }, 'Gepauzeerd op 25%'],
    [{ state: 'waiting', wait: 'offline' }, 'Wacht op verbinding'],
    [{ state: 'waiting', wait: 'signin' }, 'Wacht tot je opnieuw inlogt'],
    [{ state: 'waiting', wait: 'graph' }, 'Wacht tot je je opnieuw aanmeldt bij Microsoft 365'],
    [{ state: 'waiting', wait: 'files' }, 'Wacht op toestemming voor SharePoint'],
    [{ state: 'waiting', wait: '' }, 'Wacht'],
    [{ state: 'failed', error: { code: 'x', message: 'Het bestand is gewijzigd.' } }, 'Het bestand is gewijzigd.'],
    [{ state: 'failed', error: null }, 'Mislukt'],
  ];
  for (const [job, want] of cases) assert.equal(jobLabel({ ...base, ...job }), want, JSON.stringify(job));
});

test('totalsLabel joins the parts that apply, with plurals, speed and time left', () => {
  const t = (o) => ({ active: 0, waiting: 0, paused: 0, failed: 0, sentBytes: 0, totalBytes: 0, bytesPerSecond: 0, ...o });
  const cases = [
    [{ active: 2, paused: 1, sentBytes: 50, totalBytes: 100 }, '2 uploads bezig (50%) · 1 gepauzeerd'],
    [{ active: 1, totalBytes: 0 }, '1 upload bezig (0%)'],
    [{ waiting: 3, failed: 2 }, '3 wachten · 2 vragen aandacht'],
    [{ waiting: 1, failed: 1, paused: 2 }, '1 wacht · 2 gepauzeerd · 1 vraagt aandacht'],
    [{ active: 2, sentBytes: 492e6, totalBytes: 1230e6, bytesPerSecond: 12.3e6 }, '2 uploads bezig (40%) · 12,3 MB/s · nog ongeveer 1 minuut'],
    // A speed without anything running is an old figure: left out.
    [{ waiting: 1, sentBytes: 1, totalBytes: 2, bytesPerSecond: 5e6 }, '1 wacht'],
    [{}, ''],
  ];
  for (const [o, want] of cases) assert.equal(totalsLabel(t(o)), want, JSON.stringify(o));
  // Offline the last speed is from before the connection went: not shown.
  assert.equal(totalsLabel(t({ active: 1, sentBytes: 66, totalBytes: 100, bytesPerSecond: 8.3e6 }), { offline: true }),
    '1 upload bezig (66%) · wacht op verbinding');
});

test('totalsOf counts states and sums every job', () => {
  const jobs = ['queued', 'verifying', 'uploading', 'finishing', 'done', 'paused', 'waiting', 'failed']
    .map((state, i) => ({ state, size: 10, sentBytes: i }));
  assert.deepEqual(totalsOf(jobs), { active: 4, waiting: 1, paused: 1, failed: 1, sentBytes: 28, totalBytes: 80, bytesPerSecond: 0 });
  assert.deepEqual(totalsOf([]), { active: 0, waiting: 0, paused: 0, failed: 0, sentBytes: 0, totalBytes: 0, bytesPerSecond: 0 });
});

test('errors: only our own records show their text', () => {
  assert.equal(errorMessage(new CoreError('offline', 'Geen verbinding.')), 'Geen verbinding.');
  assert.equal(errorMessage(new UserError('Kies een verloopdatum.')), 'Kies een verloopdatum.');
  assert.equal(errorMessage(new TypeError('x is undefined')), 'Er ging iets mis. Probeer het opnieuw.');
  assert.equal(errorMessage('tekst'), 'Er ging iets mis. Probeer het opnieuw.');
  assert.equal(codeOf(new CoreError('busy', 'Bezig.')), 'busy');
  assert.equal(codeOf(new UserError('x')), '');
});

test('unwrapReply', () => {
  assert.deepEqual(unwrapReply({ value: [1], error: null }), [1]);
  assert.equal(unwrapReply({ value: null, error: null }), null);
  const bad = [null, 'tekst', [], { value: 1 }, { error: null }, 42];
  for (const answer of bad) {
    assert.throws(() => unwrapReply(answer), (e) => e instanceof CoreError && e.code === 'internal' &&
      e.message === 'Onverwacht antwoord van Kavelo.', JSON.stringify(answer));
  }
  assert.throws(() => unwrapReply({ value: null, error: { code: 'offline', message: 'Geen verbinding.', retryable: true } }),
    (e) => e.code === 'offline' && e.message === 'Geen verbinding.' && e.retryable === true);
  assert.throws(() => unwrapReply({ value: null, error: {} }),
    (e) => e.code === 'internal' && e.message === 'Er ging iets mis. Probeer het opnieuw.');
});

test('expiryFrom', () => {
  const now = new Date(2031, 2, 10, 12, 0, 0); // 10 March 2031, 12:00 local
  const at2359 = (y, m, d) => new Date(y, m - 1, d, 23, 59, 0).getTime();
  assert.equal(expiryFrom('2031-03-20', 0, now).getTime(), at2359(2031, 3, 20));
  assert.equal(expiryFrom('2031-03-10', 0, now).getTime(), at2359(2031, 3, 10), 'today before 23:59 is still ahead');
  const late = new Date(2031, 2, 10, 23, 59, 30);
  const fails = (value, max, at, message) => assert.throws(() => expiryFrom(value, max, at), (e) => e instanceof UserError && e.message === message, value);
  fails('2031-03-10', 0, late, 'De verloopdatum moet in de toekomst liggen.');
  fails('2031-03-09', 0, now, 'De verloopdatum moet in de toekomst liggen.');
  fails('2031-02-30', 0, now, 'De verloopdatum moet in de toekomst liggen.');
  for (const value of ['', '2031-3-20', '20-03-2031', '2031-03-20T10:00', undefined]) fails(value, 0, now, 'Kies een verloopdatum.');
  // Beyond the maximum: now plus the maximum days less one minute.
  const capped = expiryFrom(dateValue(new Date(2031, 4, 9)), 30, now);
  assert.equal(capped.getTime(), now.getTime() + 30 * 86400000 - 60000);
  assert.equal(rfc3339(new Date(Date.UTC(2031, 2, 10, 22, 59, 0, 456))), '2031-03-10T22:59:00Z');
});

test('the date field reads and writes the Dutch order', () => {
  assert.equal(dutchDate(new Date(2031, 2, 4)), '04-03-2031');
  const cases = [
    ['14-03-2031', '2031-03-14'], ['4-3-2031', '2031-03-04'], [' 14/03/2031 ', '2031-03-14'], ['14.3.2031', '2031-03-14'],
    ['2031-03-14', '2031-03-14'], ['03-14', ''], ['14-03-31', ''], ['14 maart 2031', ''], ['', ''], [null, ''],
  ];
  for (const [typed, want] of cases) assert.equal(readDate(typed), want, `readDate(${typed})`);
  // 31 February reads, and is then refused as no real day.
  assert.throws(() => expiryFrom(readDate('31-02-2031'), 0, new Date(2031, 0, 1)), UserError);
});

test('maxExpiryDaysOf', () => {
  const of = (maxExpiryDays) => maxExpiryDaysOf({ limits: { maxExpiryDays } });
  assert.equal(of(30), 30);
  assert.equal(of(7.9), 7);
  for (const none of [0, -3, 'x', null, undefined, Infinity, 4611686018427387903, 1e6]) assert.equal(of(none), 0, String(none));
  assert.equal(maxExpiryDaysOf(null), 0);
  // The largest limit still makes a usable date field and expiry.
  const now = new Date(2031, 2, 10, 12, 0, 0);
  assert.equal(rfc3339(expiryFrom('2031-03-20', of(999999), now)).slice(0, 10), '2031-03-20');
});

test('recipient addresses', () => {
  assert.equal(readRecipient('  Jan.Jansen@Klant.NL '), 'jan.jansen@klant.nl');
  assert.equal(readRecipient('jan@sub.klant.nl'), 'jan@sub.klant.nl');
  for (const bad of ['jan@klant', 'jan@@klant.nl', 'jan klant@x.nl', '@klant.nl', 'jan@.nl', 'jan@klant.', '']) {
    assert.equal(readRecipient(bad), '', bad);
  }
});

test('addSummary', () => {
  const cases = [
    [{ added: 2, restarted: 0, skipped: [{ name: 'Foto\'s', reason: 'folder' }] }, 'warn',
      '2 bestanden toegevoegd. Niet toegevoegd: Foto\'s (een map kan niet in een pakket).'],
    [{ added: 1, restarted: 1, skipped: [] }, 'ok', '1 bestand toegevoegd. 1 onderbroken upload opnieuw begonnen.'],
    [{ added: 0, restarted: 0, skipped: [] }, 'warn', 'Er is niets toegevoegd.'],
    [{ added: 0, restarted: 0, skipped: [{ name: '', reason: 'duplicate' }, { name: 'a.txt', reason: 'raar' }] }, 'warn',
      'Niet toegevoegd: (zonder naam) (staat al in het pakket), a.txt (kan niet worden toegevoegd).'],
  ];
  for (const [result, kind, text] of cases) assert.deepEqual(addSummary(result), { kind, text });
});

test('job actions follow state and error code', () => {
  const cases = [
    [{ state: 'queued' }, 'Pauzeren'], [{ state: 'verifying' }, 'Pauzeren'], [{ state: 'uploading' }, 'Pauzeren'],
    [{ state: 'waiting' }, 'Pauzeren'], [{ state: 'paused' }, 'Hervatten'],
    [{ state: 'failed', error: { code: 'source_changed' } }, 'Opnieuw uploaden'],
    [{ state: 'failed', error: { code: 'source_missing' } }, null],
    [{ state: 'failed', error: { code: 'upload_failed' } }, 'Opnieuw proberen'],
    [{ state: 'failed', error: null }, 'Opnieuw proberen'],
    [{ state: 'finishing' }, null], [{ state: 'done' }, null],
  ];
  for (const [job, want] of cases) assert.equal(jobActionFor(job)?.[0] ?? null, want, JSON.stringify(job));
  // Every button a row shows, in order.
  const all = [
    [{ state: 'waiting', wait: 'offline' }, [['Pauzeren', 'pauseJob'], ['Nu proberen', 'resumeJob']]],
    [{ state: 'uploading' }, [['Pauzeren', 'pauseJob']]],
    [{ state: 'failed', error: { code: 'source_missing' } }, []],
    [{ state: 'done' }, []],
  ];
  for (const [job, want] of all) assert.deepEqual(jobActionsFor(job), want, JSON.stringify(job));
  assert.equal(jobShape({ state: 'uploading', sentBytes: 1 }), jobShape({ state: 'uploading', sentBytes: 2 }));
  assert.notEqual(jobShape({ state: 'failed', error: { code: 'a' } }), jobShape({ state: 'failed', error: { code: 'b' } }));
});

test('texts built from counts', () => {
  assert.equal(waitingText(1), 'Er staat 1 aanbod met bestanden klaar. Log in om verder te gaan.');
  assert.equal(waitingText(2), 'Er staan 2 aanbiedingen met bestanden klaar. Log in om verder te gaan.');
  assert.equal(questionText({ kind: 'sharepoint', items: [{}] }), 'Er is 1 bestand uit SharePoint aangeboden. Wil je dat veilig delen?');
  assert.equal(questionText({ kind: 'local', items: [{}, {}] }), 'Er zijn 2 bestanden van deze computer aangeboden. Wil je die veilig delen?');
  assert.equal(aboutText({ platform: 'windows', version: '1.4.0', dev: true }), 'Kavelo voor Windows, versie 1.4.0 (ontwikkelbuild)');
  assert.equal(aboutText({ platform: 'darwin', version: '2', dev: false }), 'Kavelo voor macOS, versie 2');
  assert.equal(aboutText({ platform: 'plan9', version: '2', dev: false }), 'Kavelo voor plan9, versie 2');
});
