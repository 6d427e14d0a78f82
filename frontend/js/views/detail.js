// The box screen: the box's facts, its files with their uploads, adding
// files, the description, sharing, revoking and deleting.

import { BUSY, announce, button, confirmDialog, createErrorNotice, dialogActions, el, fill, notice, openDialog, uid } from '../dom.js';
import { codeOf, errorMessage, formatBytes, formatDate, plural, statusLabel } from '../format.js';
import { addSummary } from './boxform.js';
import { jobParts } from './jobrow.js';
import { badge, serialReloader } from './overview.js';
import { openShareDialog } from './share.js';

const NO_KEY = new Set(['key_missing', 'key_unreadable']);
// Files that only removing (or adding again) can mend.
const STUCK = new Set(['unlisted', 'interrupted']);

export const SEALED = 'De inhoud is versleuteld voor de ontvanger; Kavelo bewaart de sleutel niet meer, daarom zie je de bestandsnamen niet.';

// The expiry line by status. A revoked box did not expire: its date no
// longer means anything to the recipient, so it is not shown as "Verliep"
// (which would often be a date still to come). Its own date is shown when
// the server gives it.
export function expiryFact(box) {
  if (box.status === 'revoked') {
    const when = formatDate(box.revokedAt);
    return ['Ingetrokken', `${when ? `op ${when}. ` : ''}De ontvanger kan de bestanden niet meer ophalen.`];
  }
  const live = box.status === 'open' || box.status === 'shared';
  return [live ? 'Verloopt' : 'Verliep', formatDate(box.expiresAt)];
}

function idleStatus(file) {
  if (file.state === 'complete') return file.source === 'sharepoint' ? 'Klaar · uit SharePoint' : 'Klaar';
  if (file.state === 'unlisted') return 'Staat op de server maar niet in de inhoudslijst. Verwijder het om te kunnen delen.';
  return 'De upload is niet afgemaakt en loopt niet op deze computer. Voeg het bestand opnieuw toe, of verwijder het.';
}

function descriptionDialog(current) {
  const id = uid('description');
  const area = el('textarea', { id, rows: '4', maxlength: '500' });
  area.value = current || '';
  const cancel = el('button', { type: 'button', class: 'btn' }, 'Annuleren');
  const save = el('button', { type: 'button', class: 'btn btn-primary' }, 'Opslaan');
  const d = openDialog('Omschrijving wijzigen',
    el('div', { class: 'field' }, el('label', { for: id }, 'Omschrijving'), area),
    dialogActions(cancel, save));
  cancel.addEventListener('click', () => d.close(null));
  save.addEventListener('click', () => d.close({ text: area.value.trim() }));
  return d.closed;
}

export function renderDetail(app, root, boxId) {
  const heading = el('h1', null, 'Pakket');
  const badgeSlot = el('span', { class: 'badge-slot' });
  const message = el('div', { class: 'message-area' });
  const body = el('div', { class: 'box-body' }, el('p', { class: 'loading' }, 'Pakket openen…'));
  const rows = new Map();
  let detail = null;
  let disposed = false;

  function show(kind, text, node) {
    if (disposed) return;
    fill(message, node || notice(kind, text));
    announce(text);
  }
  const showError = (err) => show('error', errorMessage(err), createErrorNotice(err, () => app.bridge.openPortal()));

  function removeButton(file, name) {
    const btn = button('Verwijderen', 'btn-small btn-danger', async () => {
      const sure = await confirmDialog('Bestand verwijderen?',
        `"${name}" gaat uit het pakket en van de server.`, 'Verwijderen', true);
      if (!sure) return;
      await app.bridge.removeFile(boxId, file.fileId);
      await load();
    }, showError);
    btn.setAttribute('aria-label', `Verwijderen: ${name}`);
    return btn;
  }

  function fileRow(file, isOpen) {
    const name = file.state === 'unlisted' ? '(onbekend bestand)' : (file.name || '');
    const extra = () => (isOpen ? [removeButton(file, name)] : []);
    const head = el('div', { class: 'row-main' },
      el('p', { class: 'row-name' }, name),
      el('p', { class: 'row-size' }, formatBytes(file.size)));
    const job = file.jobId ? app.jobs.get(file.jobId) : null;
    let item;
    let parts = null;
    if (job) {
      parts = jobParts(app, job, showError, extra);
      item = el('li', { class: job.state === 'failed' ? 'row file-row problem' : 'row file-row' },
        head, parts.bar, parts.line, parts.actions);
    } else {
      item = el('li', { class: file.state === 'complete' ? 'row file-row' : 'row file-row problem' },
        head,
        el('p', { class: 'row-status' }, idleStatus(file)),
        el('div', { class: 'row-actions' }, extra()));
    }
    const row = {
      item,
      update(next) {
        if (!parts) {
          // The job became known after the row was drawn: follow it from now on.
          const fresh = fileRow({ ...file, jobId: next.id }, isOpen);
          item.replaceWith(fresh.item);
          return;
        }
        if (parts.update(next)) {
          item.classList.toggle('problem', next.state === 'failed');
          drawHint();
        }
      },
    };
    rows.set(file.fileId, row);
    if (file.jobId && file.jobId !== file.fileId) rows.set(file.jobId, row);
    return row;
  }

  async function confirmShare(d) {
    const sure = await confirmDialog('Pakket delen?',
      `Na het delen kun je niets meer toevoegen of wijzigen. ${d.recipientEmail} kan de bestanden ophalen tot ${formatDate(d.expiresAt)}.`,
      'Delen');
    if (!sure) return;
    await app.bridge.share(boxId);
    // The box behind the dialog is shared now; show it so.
    load();
    if (!disposed) await openShareDialog(app, boxId, d.recipientEmail);
    await load();
  }

  async function confirmDelete() {
    const sure = await confirmDialog('Pakket verwijderen?',
      'Het pakket, de bestanden op de server en de sleutel worden verwijderd. Dit kan niet ongedaan worden gemaakt.',
      'Verwijderen', true);
    if (!sure) return;
    await app.bridge.deleteBox(boxId);
    if (!disposed) app.navigate({ name: 'overview' });
  }

  async function confirmRevoke() {
    const sure = await confirmDialog('Pakket intrekken?',
      'De ontvanger kan de bestanden daarna niet meer ophalen. Dit kan niet ongedaan worden gemaakt.',
      'Intrekken', true);
    if (!sure) return;
    await app.bridge.revoke(boxId);
    await load();
  }

  // Why "Delen" is not possible yet. A failed file does not go away by
  // waiting, so it is named; uploads that still run only need time. (A file
  // still uploading whose job the page has not heard of yet is no failure:
  // its job event is on its way.)
  function shareHint(files) {
    const failed = files.some((f) => {
      const job = f.jobId ? app.jobs.get(f.jobId) : null;
      return job ? job.state === 'failed' : STUCK.has(f.state);
    });
    return failed
      ? 'Verwijder of vervang het mislukte bestand om te kunnen delen.'
      : 'Delen kan zodra alle uploads klaar zijn.';
  }
  let hint = null;
  function drawHint() {
    if (hint && detail) {
      const text = shareHint(Array.isArray(detail.files) ? detail.files : []);
      if (hint.textContent !== text) hint.textContent = text;
    }
  }

  function draw(d) {
    detail = d;
    const files = Array.isArray(d.files) ? d.files : [];
    const isOpen = d.status === 'open';
    const isShared = d.status === 'shared';
    // Shared, revoked or expired with the key gone on purpose: the names
    // are sealed for the recipient, but the server still knows how many
    // files there are and how large they are.
    const sealed = !isOpen && d.key === 'missing' && files.length === 0;
    heading.textContent = `Pakket voor ${d.recipientEmail}`;
    fill(badgeSlot, badge(d.status));
    rows.clear();

    const total = files.reduce((sum, f) => sum + (Number(f.size) || 0), 0);
    const count = sealed ? Number(d.fileCount) || 0 : files.length;
    const bytes = sealed ? Number(d.totalBytes) || 0 : total;
    const facts = [
      ['Ontvanger', d.recipientEmail],
      sealed && ['Status', statusLabel(d.status)],
      expiryFact(d),
      sealed && ['Aangemaakt', formatDate(d.createdAt)],
      d.sharedAt && ['Gedeeld', formatDate(d.sharedAt)],
      ['Inhoud', `${plural(count, 'bestand', 'bestanden')}, ${formatBytes(bytes)}`],
      !sealed && ['Omschrijving', d.description || '(geen)'],
    ].filter(Boolean);

    const editDescription = isOpen && button('Omschrijving wijzigen', '', async () => {
      const answer = await descriptionDialog(d.description);
      if (!answer) return;
      const next = await app.bridge.setDescription(boxId, answer.text);
      if (!disposed && next) draw(next);
    }, showError);

    const unfinished = isShared && d.key === 'present' && notice('warn',
      'Het delen is nog niet afgerond: de sleutel staat nog in je sleutelopslag.',
      el('p', null, button('Link tonen en afronden', 'btn-small', async () => {
        await openShareDialog(app, boxId, d.recipientEmail);
        await load();
      }, showError)));

    const dropZone = isOpen && el('div', { class: 'drop-zone', 'data-file-drop-target': true },
      el('p', { class: 'drop-text' }, 'Sleep bestanden hierheen om ze toe te voegen.'),
      button('Bestanden kiezen', '', async () => {
        const paths = await app.bridge.pickFiles();
        await add('dialog', paths);
      }, showError),
      el('p', { class: 'hint' }, 'Mappen kunnen niet in een pakket. De bestanden blijven op hun plek staan tot de upload klaar is.'));

    let fileList;
    if (files.length > 0) fileList = el('ul', { class: 'rows' }, files.map((f) => fileRow(f, isOpen).item));
    else if (sealed) fileList = el('p', { class: 'sealed' }, SEALED);
    else fileList = el('p', { class: 'empty' }, isOpen ? 'Dit pakket is nog leeg.' : 'Dit pakket bevat geen bestanden.');

    const share = isOpen && button('Delen', 'btn-primary', () => confirmShare(d), showError);
    hint = null;
    if (share && !d.readyToShare) {
      share.disabled = true;
      if (files.length > 0) {
        hint = el('p', { class: 'hint share-hint', id: uid('share-hint') }, shareHint(files));
        share.setAttribute('aria-describedby', hint.id);
      }
    }

    fill(body,
      el('dl', { class: 'facts' }, facts.map(([k, v]) => el('div', { class: 'fact' }, el('dt', null, k), el('dd', null, v)))),
      editDescription && el('div', { class: 'actions' }, editDescription),
      unfinished,
      dropZone,
      el('h2', null, 'Bestanden'),
      fileList,
      hint,
      el('div', { class: 'actions actions-split' },
        button('Terug naar mijn pakketten', '', () => app.navigate({ name: 'overview' }), showError),
        el('div', { class: 'actions' },
          // Kept apart from "Delen", so that a slip of the mouse does not
          // land on the one that cannot be undone.
          isOpen && button('Pakket verwijderen', 'btn-danger btn-apart', confirmDelete, showError),
          share,
          isShared && button('Intrekken', 'btn-danger', confirmRevoke, showError))));
  }

  function drawFailure(err) {
    const code = codeOf(err);
    fill(body,
      notice('error', errorMessage(err),
        NO_KEY.has(code) && 'Zonder sleutel kan Kavelo de inhoudslijst niet lezen en niets toevoegen. Is het pakket op een ander apparaat of in het portaal begonnen, maak het dan daar af.'),
      el('div', { class: 'actions' },
        button('Terug naar mijn pakketten', '', () => app.navigate({ name: 'overview' })),
        code !== 'not_found' && button('Opnieuw proberen', '', () => load(), null, { busy: BUSY })));
  }

  async function loadOnce() {
    let d;
    try {
      d = await app.bridge.openBox(boxId);
    } catch (err) {
      if (!disposed) drawFailure(err);
      return;
    }
    if (!disposed && d) draw(d);
  }
  const load = serialReloader(loadOnce);

  async function add(origin, paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    if (!detail) await load();
    if (disposed) return;
    if (!detail || detail.status !== 'open') {
      show('warn', 'Aan dit pakket kun je geen bestanden meer toevoegen.');
      return;
    }
    const offer = await app.bridge.offerPaths(origin, paths);
    let result;
    try {
      result = await app.bridge.acceptOffer(offer.id, boxId);
    } catch (err) {
      // Nobody else will ever show this offer; do not leave it standing.
      app.bridge.discardOffer(offer.id).catch(() => {});
      throw err;
    }
    const summary = addSummary(result);
    show(summary.kind, summary.text);
    await load();
  }

  fill(root, el('section', { class: 'screen detail' },
    el('div', { class: 'screen-head' }, heading, badgeSlot),
    message,
    body));
  load();

  return {
    dispose() { disposed = true; },
    onJob(job) {
      if (job.boxId !== boxId || disposed) return;
      const row = rows.get(job.id);
      if (row) row.update(job);
      else if (detail) load();
    },
    onJobGone(gone) {
      if (gone.boxId === boxId && !disposed) load();
    },
    onBoxes(id) {
      if ((!id || id === boxId) && !disposed) load();
    },
    onDrop(paths) {
      add('drop', paths).catch(showError);
    },
  };
}
