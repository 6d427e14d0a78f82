// The share dialog: brings the link to the recipient (mail, clipboard or
// display) and then finishes the share, which takes the box key out of the
// user's key store. The link enters the page only through "Link tonen".

import { button, confirmDialog, el, fill, notice, openDialog, uid } from '../dom.js';
import { codeOf, errorMessage } from '../format.js';

export function openShareDialog(app, boxId, recipient) {
  const canMail = Boolean(app.status && app.status.graph === 'ok');
  const message = el('div', { class: 'message-area' });
  const linkSlot = el('div', { class: 'link-slot' });
  let dialog = null;

  const ok = (text) => fill(message, notice('ok', text));
  const fail = (err) => fill(message, notice('error', errorMessage(err)));

  const mail = canMail && button('Mail versturen', 'btn-primary', async () => {
    fill(message);
    await app.bridge.sendShareMail(boxId, recipient);
    ok(`De link is gemaild naar ${recipient}.`);
  }, fail);

  const copy = button('Link kopiëren', canMail ? '' : 'btn-primary', async () => {
    fill(message);
    await app.bridge.copyShareLink(boxId);
    ok('De link staat op het klembord. Plak hem in een bericht aan de ontvanger.');
  }, fail);

  const showLink = button('Link tonen', '', async () => {
    fill(message);
    const link = await app.bridge.shareLink(boxId);
    if (!dialog || !dialog.isOpen) return;
    const id = uid('share-link');
    const input = el('input', { id, type: 'text', readonly: true, spellcheck: 'false', class: 'link-field' });
    input.value = typeof link === 'string' ? link : '';
    fill(linkSlot, el('div', { class: 'field' }, el('label', { for: id }, 'Link voor de ontvanger'), input));
    input.focus();
    input.select();
  }, fail);

  const finish = button('Klaar', 'btn-primary', async () => {
    fill(message);
    try {
      await app.bridge.finishShare(boxId, false);
    } catch (err) {
      if (codeOf(err) !== 'share_unconfirmed') throw err;
      const sure = await confirmDialog('Afronden zonder de link?',
        'Je hebt de link nog niet verstuurd, gekopieerd of bekeken. Na het afronden is hij niet meer op te vragen en kan de ontvanger het pakket niet openen.',
        'Toch afronden', true);
      if (!sure) return;
      await app.bridge.finishShare(boxId, true);
    }
    dialog.close('finished');
  }, fail);

  dialog = openDialog('Het pakket is gedeeld',
    el('p', null, `De ontvanger (${recipient}) heeft de link nodig om de bestanden op te halen. In de link zit de sleutel: stuur hem alleen naar de ontvanger.`),
    !canMail && el('p', { class: 'hint' }, 'Mailen vanuit Kavelo kan nu niet. Kopieer de link en verstuur hem zelf.'),
    message,
    el('div', { class: 'actions' }, mail, copy, showLink),
    linkSlot,
    // What "Klaar" does cannot be undone, so it is said in full beside the
    // button, not as a footnote.
    el('div', { class: 'share-finish' },
      el('p', { class: 'share-finish-text' }, 'Kies "Klaar" als de link onderweg is. Kavelo haalt de sleutel dan uit je sleutelopslag; daarna is de link niet meer op te vragen.'),
      finish));
  // The first thing to do here is to send the link on its way.
  (mail || copy).focus();

  // However the dialog closes, the link does not stay in the page.
  return dialog.closed.then((result) => {
    fill(linkSlot);
    return result;
  });
}
