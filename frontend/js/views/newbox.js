// The form for a new box.

import { createErrorNotice, el, fill, notice } from '../dom.js';
import { UserError, errorMessage } from '../format.js';
import { boxFields, maxExpiryDaysOf } from './boxform.js';
import { INTRO } from './overview.js';

export function renderNewBox(app, root) {
  const fields = boxFields(maxExpiryDaysOf(app.status));
  const message = el('div', { class: 'message-area' });
  const submit = el('button', { type: 'submit', class: 'btn btn-primary' }, 'Pakket aanmaken');
  const cancel = el('button', { type: 'button', class: 'btn', onclick: () => app.navigate({ name: 'overview' }) }, 'Annuleren');
  const form = el('form', { class: 'form', novalidate: true },
    ...fields.elements,
    message,
    el('div', { class: 'actions' }, cancel, submit));
  let running = false;
  let disposed = false;

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (running) return;
    fill(message);
    let box;
    try {
      box = fields.read();
    } catch (err) {
      fill(message, err instanceof UserError ? notice('error', err.message) : notice('error', errorMessage(err)));
      return;
    }
    running = true;
    submit.disabled = true;
    try {
      const created = await app.bridge.createBox(box);
      if (!disposed) app.navigate({ name: 'box', id: created.id });
    } catch (err) {
      if (!disposed) fill(message, createErrorNotice(err, () => app.bridge.openPortal()));
    } finally {
      running = false;
      submit.disabled = false;
    }
  });

  fill(root, el('section', { class: 'screen newbox' },
    el('h1', null, 'Nieuw pakket'),
    el('p', { class: 'intro' }, INTRO),
    form));

  return { dispose() { disposed = true; } };
}
