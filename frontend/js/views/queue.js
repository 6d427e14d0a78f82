// The upload queue: every job of this computer, across all boxes.

import { button, confirmDialog, el, fill, notice } from '../dom.js';
import { errorMessage, formatBytes } from '../format.js';
import { jobParts } from './jobrow.js';

export { jobActions } from './jobrow.js';

// Shown on this screen while the saved sign-in waits for the server.
export const OFFLINE_BOXES = 'Je pakketten verschijnen zodra de server weer antwoordt.';

function byAdded(a, b) {
  const x = String(a.addedAt || '');
  const y = String(b.addedAt || '');
  if (x !== y) return x < y ? -1 : 1;
  return String(a.id) < String(b.id) ? -1 : 1;
}

export function renderQueue(app, root) {
  const message = el('div', { class: 'message-area' });
  const list = el('div', { class: 'job-list' });
  const rows = new Map();
  let disposed = false;

  const showError = (err) => {
    if (!disposed) fill(message, notice('error', errorMessage(err)));
  };

  function removeButton(job) {
    const name = job.name || '';
    const btn = button('Verwijderen', 'btn-small btn-danger', async () => {
      const sure = await confirmDialog('Bestand verwijderen?',
        `"${name}" gaat uit het pakket en van de server.`, 'Verwijderen', true);
      if (!sure) return;
      await app.bridge.removeFile(job.boxId, job.id);
    }, showError);
    btn.setAttribute('aria-label', `Verwijderen: ${name}`);
    return btn;
  }

  function row(job) {
    const name = job.name || '';
    const open = !app.waitingForServer &&
      button('Pakket openen', 'btn-small', () => app.navigate({ name: 'box', id: job.boxId }), showError);
    if (open) open.setAttribute('aria-label', `Pakket openen van ${name}`);
    // A job that failed for good can be dealt with here: taking the file out
    // of its box ends the job too (a job's id is its file's id).
    const extra = (current) => [open, current.state === 'failed' && removeButton(current)];
    const parts = jobParts(app, job, showError, extra);
    const item = el('li', { class: job.state === 'failed' ? 'row job-row problem' : 'row job-row', 'data-job': job.id },
      el('div', { class: 'row-main' },
        el('p', { class: 'row-name' }, name),
        el('p', { class: 'row-size' }, formatBytes(job.size))),
      parts.bar,
      parts.line,
      parts.actions);
    rows.set(job.id, {
      update(next) {
        if (parts.update(next)) item.classList.toggle('problem', next.state === 'failed');
      },
    });
    return item;
  }

  function draw() {
    rows.clear();
    const jobs = [...app.jobs.values()].sort(byAdded);
    if (jobs.length === 0) {
      fill(list, el('p', { class: 'empty' }, 'Er lopen geen uploads.'));
      return;
    }
    fill(list, el('ul', { class: 'rows' }, jobs.map(row)));
  }

  fill(root, el('section', { class: 'screen queue' },
    el('h1', null, 'Wachtrij'),
    el('p', { class: 'intro' }, 'Uploads lopen door als je dit venster sluit. Na het afsluiten van Kavelo gaan ze verder bij de volgende start.'),
    app.waitingForServer && el('p', { class: 'intro' }, OFFLINE_BOXES),
    message,
    list,
    // While the server cannot be reached there are no boxes to go back to.
    !app.waitingForServer && el('div', { class: 'actions' },
      button('Terug naar mijn pakketten', '', () => app.navigate({ name: 'overview' }), showError))));
  draw();

  return {
    dispose() { disposed = true; },
    onJob(job) {
      const r = rows.get(job.id);
      if (r) r.update(job);
      else draw();
    },
    onJobGone() { draw(); },
  };
}
