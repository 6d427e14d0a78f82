// The overview of the user's boxes, the start screen once signed in.

import { BUSY, button, el, fill, notice } from '../dom.js';
import { errorMessage, formatBytes, formatDate, plural, statusLabel } from '../format.js';

export const INTRO = 'Een pakket is een set bestanden voor één ontvanger. Bestanden worden op deze computer versleuteld; Morvani kan de inhoud niet lezen.';

// Runs `task` so that reloads never overlap: a reload asked for while one
// runs is remembered and done once, when the running one ends.
export function serialReloader(task) {
  let running = null;
  let again = false;
  const run = () => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          await task();
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
  return run;
}

export function badge(status) {
  return el('span', { class: `badge badge-${status}` }, statusLabel(status));
}

function cleanupWarnings(boxes, result) {
  const parts = [];
  const shared = new Set(Array.isArray(result.sharedWithKey) ? result.sharedWithKey : []);
  const unfinished = boxes.filter((b) => shared.has(b.id));
  if (unfinished.length > 0) {
    parts.push(notice('warn',
      el('p', null,
        el('strong', null, 'Het delen is niet afgerond. '),
        'Van deze gedeelde pakketten staat de sleutel nog in je sleutelopslag. Open het pakket om de link te tonen en het delen af te ronden:'),
      el('ul', null, unfinished.map((b) => el('li', null, `${b.recipientEmail} (aangemaakt ${formatDate(b.createdAt)})`)))));
  }
  const failed = Number(result.failed) || 0;
  if (failed > 0) {
    parts.push(notice('warn',
      `${plural(failed, 'sleutel', 'sleutels')} van gesloten pakketten ${failed === 1 ? 'kon' : 'konden'} niet worden verwijderd. Kavelo probeert het later opnieuw.`));
  }
  return parts;
}

export function renderOverview(app, root) {
  const keyArea = el('div', { class: 'key-notices' });
  const list = el('div', { class: 'box-list' }, el('p', { class: 'loading' }, 'Pakketten laden…'));
  let disposed = false;

  function card(box) {
    const open = () => app.navigate({ name: 'box', id: box.id });
    const isLive = box.status === 'open' || box.status === 'shared';
    const facts = [plural(Number(box.fileCount) || 0, 'bestand', 'bestanden')];
    if (box.totalBytes > 0) facts.push(formatBytes(box.totalBytes));
    if (box.status === 'revoked') facts.push(box.revokedAt ? `ingetrokken op ${formatDate(box.revokedAt)}` : 'ingetrokken');
    else facts.push(`${isLive ? 'verloopt' : 'verliep'} ${formatDate(box.expiresAt)}`);
    const uploading = [...app.jobs.values()].some((j) => j.boxId === box.id);
    return el('li', { class: 'box-card card' },
      el('div', { class: 'card-head' },
        el('button', { type: 'button', class: 'link-button', onclick: open }, box.recipientEmail),
        badge(box.status)),
      el('p', { class: 'muted' }, `Aangemaakt ${formatDate(box.createdAt)}`),
      el('p', null, facts.join(' · ')),
      uploading && el('p', { class: 'uploading' }, 'Upload bezig…'),
      box.status === 'open' && box.key === 'missing' &&
        el('p', { class: 'key-missing' }, 'De sleutel van dit pakket staat niet in je sleutelopslag.'));
  }

  async function cleanKeys(boxes) {
    if (app.keysCleaned) return;
    // Two overview screens in quick succession share one cleanup.
    if (!app.keysCleaning) {
      app.keysCleaning = app.bridge.cleanupKeys().then((result) => {
        app.keysCleaned = true;
        return result || {};
      }).finally(() => { app.keysCleaning = null; });
    }
    try {
      const result = await app.keysCleaning;
      if (!disposed) fill(keyArea, cleanupWarnings(boxes, result));
    } catch (err) {
      if (!disposed) {
        fill(keyArea, notice('warn',
          `Kon niet controleren of er nog sleutels van gesloten pakketten staan: ${errorMessage(err)}`));
      }
    }
  }

  async function loadOnce() {
    let boxes;
    try {
      boxes = await app.bridge.listBoxes();
    } catch (err) {
      if (disposed) return;
      fill(list,
        notice('error', errorMessage(err)),
        el('div', { class: 'actions' }, button('Opnieuw proberen', '', () => load(), null, { busy: BUSY })));
      return;
    }
    if (disposed) return;
    if (boxes.length === 0) {
      fill(list, el('p', { class: 'empty' }, 'Je hebt nog geen pakketten. Maak een nieuw pakket om bestanden te delen.'));
    } else {
      fill(list, el('ul', { class: 'cards' }, boxes.map(card)));
    }
    await cleanKeys(boxes);
  }

  const load = serialReloader(loadOnce);

  fill(root, el('section', { class: 'screen overview' },
    el('div', { class: 'screen-head' },
      el('h1', null, 'Mijn pakketten'),
      button('Nieuw pakket', 'btn-primary', () => app.navigate({ name: 'new' }))),
    el('p', { class: 'intro' }, INTRO),
    keyArea,
    list));
  load();

  return {
    dispose() { disposed = true; },
    onBoxes() { if (!disposed) load(); },
    onJobGone() { if (!disposed) load(); },
  };
}
