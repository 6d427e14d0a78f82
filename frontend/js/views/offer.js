// Offers from outside the window (the file manager's menu, the command line,
// a second start, a handoff link). Anyone can cause one, so nothing happens
// until the user presses "Doorgaan", and files only go into a box the user
// picks, after a second press.

import { button, createErrorNotice, dialogActions, el, fill, notice, openDialog, uid } from '../dom.js';
import { codeOf, errorMessage, formatBytes, formatDate, plural, rejectLabel } from '../format.js';
import { addSummary, boxFields, maxExpiryDaysOf } from './boxform.js';

const OUTSIDE = new Set(['shell', 'vidiror']);
const NEW_BOX = '__new__';

export function questionText(offer) {
  const n = Array.isArray(offer.items) ? offer.items.length : 0;
  const where = offer.kind === 'sharepoint' ? ' uit SharePoint aangeboden.' : ' van deze computer aangeboden.';
  return `Er ${n === 1 ? 'is' : 'zijn'} ${plural(n, 'bestand', 'bestanden')}${where} Wil je ${n === 1 ? 'dat' : 'die'} veilig delen?`;
}

export function itemList(items) {
  return el('ul', { class: 'item-list' }, (items || []).map((item) => {
    const name = item.name || '(naam onbekend)';
    if (item.reject) {
      return el('li', { class: 'muted' }, `${name} · kan niet mee: ${rejectLabel(item.reject)}`);
    }
    return el('li', null, `${name} · ${formatBytes(item.size)}`);
  }));
}

export function boxOptionLabel(box) {
  return `${box.recipientEmail} · ${plural(Number(box.fileCount) || 0, 'bestand', 'bestanden')} · verloopt ${formatDate(box.expiresAt)}`;
}

export class OfferFlow {
  constructor(app) {
    this.app = app;
    this.queue = [];
    this.confirmed = new Set();
    this.open = null;
  }

  get current() {
    return this.open ? this.open.offer : null;
  }

  waiting() {
    return this.queue.length;
  }

  add(offer) {
    if (!offer || !OUTSIDE.has(offer.origin)) return;
    const at = this.queue.findIndex((o) => o.id === offer.id);
    if (at >= 0) {
      this.queue[at] = offer;
      if (this.open && this.open.offer.id === offer.id) this.open.replace(offer);
    } else {
      this.queue.push(offer);
    }
    this.showNext();
  }

  remove(id) {
    if (!id) return;
    this.queue = this.queue.filter((o) => o.id !== id);
    this.confirmed.delete(id);
    if (this.open && this.open.offer.id === id) {
      this.open.keep = true;
      this.open.close();
    }
  }

  resume() {
    this.showNext();
  }

  showNext() {
    if (!this.app.started || this.open) return;
    const offer = this.queue[0];
    if (!offer) return;
    if (this.confirmed.has(offer.id) && !this.app.signedIn) return;
    this.show(offer);
  }

  closed(state) {
    if (this.open !== state) return;
    this.open = null;
    if (!state.keep) {
      const id = state.offer.id;
      this.queue = this.queue.filter((o) => o.id !== id);
      this.confirmed.delete(id);
      if (!state.accepted) this.app.bridge.discardOffer(id).catch(() => {});
    }
    this.showNext();
  }

  show(initial) {
    const app = this.app;
    const flow = this;
    const top = el('div', { class: 'message-area dialog-top' });
    const content = el('div', { class: 'offer-content' });
    const d = openDialog('Bestanden aangeboden', top, content);
    const state = {
      offer: initial,
      keep: false,
      accepted: false,
      step: 0,
      // Bumped whenever a step starts over, so a late answer of an earlier
      // attempt is dropped.
      seq: 0,
      createdBoxId: '',
      form: null,
      close: () => d.close(),
      replace(offer) {
        state.offer = offer;
        if (state.step === 1) stepOne();
        else if (state.form) state.form.refresh();
      },
    };
    this.open = state;
    d.closed.then(() => flow.closed(state));

    const alive = (seq) => d.isOpen && seq === state.seq;
    const topError = (err) => {
      if (codeOf(err) === 'signin_cancelled') fill(top);
      else fill(top, notice('error', errorMessage(err)));
    };
    const cancelButton = () => el('button', { type: 'button', class: 'btn', onclick: () => d.close() }, 'Annuleren');

    function stepOne() {
      state.step = 1;
      const offer = state.offer;
      const cancel = cancelButton();
      const go = el('button', { type: 'button', class: 'btn btn-primary' }, 'Doorgaan');
      go.addEventListener('click', () => {
        flow.confirmed.add(offer.id);
        if (!app.signedIn) {
          state.keep = true;
          d.close();
          app.navigate({ name: 'overview' });
          return;
        }
        stepTwo();
      });
      const refocus = content.contains(document.activeElement) ? document.activeElement.textContent : 'Annuleren';
      fill(content,
        el('p', null, questionText(offer)),
        offer.described && itemList(offer.items),
        el('p', { class: 'hint' }, 'Heb je hier niet zelf om gevraagd? Kies dan Annuleren. Er gebeurt niets tot je een pakket kiest en bevestigt.'),
        dialogActions(cancel, go));
      (refocus === 'Doorgaan' ? go : cancel).focus();
    }

    function failureWith(kindNotice, actionLabel, action) {
      fill(content, kindNotice, dialogActions(
        cancelButton(),
        button(actionLabel, 'btn-primary', async () => {
          fill(top);
          await action();
          await stepTwo();
        }, topError)));
      content.querySelector('.btn-primary')?.focus();
    }

    function describeFailure(err) {
      const code = codeOf(err);
      if (code === 'files_consent') {
        failureWith(notice('info', 'Om deze bestanden te lezen heeft Kavelo één keer je toestemming nodig voor SharePoint. Dat gaat in je browser; Kavelo leest alleen wat jij aanwijst.'),
          'Toestemming geven', () => app.bridge.grantFiles());
      } else if (code === 'graph_interaction') {
        failureWith(notice('warn', 'Microsoft 365 vraagt je om je opnieuw aan te melden.'),
          'Opnieuw aanmelden', () => app.bridge.reauthenticate());
      } else {
        failureWith(notice('error', errorMessage(err)), 'Opnieuw proberen', async () => {});
      }
    }

    async function stepTwo() {
      state.step = 2;
      state.form = null;
      const seq = ++state.seq;
      const undescribedSharepoint = !state.offer.described && state.offer.kind === 'sharepoint';
      fill(content, el('p', { class: 'loading', role: 'status' },
        undescribedSharepoint ? 'Bestanden opzoeken in SharePoint…' : 'Pakketten laden…'));
      d.heading.focus();
      if (!state.offer.described) {
        try {
          const described = await app.bridge.describeOffer(state.offer.id);
          if (!alive(seq)) return;
          if (described) state.offer = described;
        } catch (err) {
          if (alive(seq)) describeFailure(err);
          return;
        }
      }
      let boxes;
      try {
        boxes = (await app.bridge.listBoxes()).filter((b) => b.status === 'open' && b.key !== 'missing');
      } catch (err) {
        if (!alive(seq)) return;
        failureWith(notice('error', errorMessage(err)), 'Opnieuw proberen', async () => {});
        return;
      }
      if (!alive(seq)) return;
      choose(boxes);
    }

    function choose(boxes) {
      const usableOf = () => (state.offer.items || []).filter((i) => !i.reject);
      if (usableOf().length === 0) {
        state.form = null;
        fill(content,
          notice('warn', 'Geen van de aangeboden bestanden kan in een pakket.'),
          itemList(state.offer.items),
          dialogActions(cancelButton()));
        content.querySelector('button')?.focus();
        return;
      }
      const sharepoint = state.offer.kind === 'sharepoint';
      const listSlot = el('div', { class: 'item-slot' }, itemList(state.offer.items));
      const groupName = uid('offer-box');
      const legendId = `${groupName}-legend`;
      const fields = boxFields(maxExpiryDaysOf(app.status));
      const newFields = el('div', { class: 'new-box-fields' }, fields.elements);
      const openRoute = app.route && app.route.name === 'box' ? app.route.id : '';
      let preselect = '';
      if (openRoute && boxes.some((b) => b.id === openRoute)) preselect = openRoute;
      else if (boxes.length === 0) preselect = NEW_BOX;

      const option = (value, label) => {
        const id = uid('offer-opt');
        return el('div', { class: 'choice' },
          el('input', { type: 'radio', name: groupName, id, value, checked: value === preselect }),
          el('label', { for: id }, label));
      };
      const group = el('fieldset', { class: 'choices', 'aria-labelledby': legendId },
        el('legend', { id: legendId }, 'In welk pakket?'),
        boxes.map((b) => option(b.id, boxOptionLabel(b))),
        option(NEW_BOX, 'Nieuw pakket'),
        newFields);
      const chosen = () => group.querySelector(`input[name="${groupName}"]:checked`)?.value || '';
      const syncNew = () => { newFields.hidden = chosen() !== NEW_BOX; };
      group.addEventListener('change', syncNew);
      syncNew();

      const message = el('div', { class: 'message-area' });
      const addLabel = () => `${plural(usableOf().length, 'bestand', 'bestanden')} toevoegen`;
      const addButton = button(addLabel(), 'btn-primary', async () => {
        fill(message);
        const choice = chosen();
        if (!choice) {
          fill(message, notice('error', 'Kies eerst een pakket.'));
          return;
        }
        let boxId = choice;
        if (choice === NEW_BOX) {
          if (!state.createdBoxId) {
            const box = await app.bridge.createBox(fields.read());
            state.createdBoxId = box.id;
          }
          boxId = state.createdBoxId;
        }
        const result = await app.bridge.acceptOffer(state.offer.id, boxId);
        state.accepted = true;
        d.close();
        app.navigate({ name: 'box', id: boxId });
        const summary = addSummary(result);
        app.flash(summary.kind, summary.text);
      }, (err) => {
        if (d.isOpen) fill(message, createErrorNotice(err, () => app.bridge.openPortal()));
      });

      // Enter in a one-line field of the new box adds, as in any form; the
      // button itself may lie below the fold of a small window.
      newFields.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || e.isComposing || e.target.tagName !== 'INPUT') return;
        e.preventDefault();
        addButton.click();
      });

      fill(content,
        el('p', null, sharepoint ? 'Deze bestanden uit SharePoint zijn aangeboden:' : 'Deze bestanden zijn aangeboden:'),
        listSlot,
        group,
        el('p', { class: 'hint' }, 'De bestanden worden op deze computer versleuteld. Er wordt niets gedeeld tot je het pakket zelf deelt.'),
        message,
        dialogActions(cancelButton(), addButton));

      state.form = {
        refresh() {
          if (usableOf().length === 0) {
            choose(boxes);
            return;
          }
          fill(listSlot, itemList(state.offer.items));
          addButton.textContent = addLabel();
        },
      };
    }

    if (this.confirmed.has(initial.id)) stepTwo();
    else stepOne();
  }
}
