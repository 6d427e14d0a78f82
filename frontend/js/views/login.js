// The sign-in screen: follows the connection to the server, then offers the
// Microsoft sign-in (or, on a development server, an e-mail address).

import { BUSY, button, el, fill, notice, uid } from '../dom.js';
import { codeOf, errorMessage, plural } from '../format.js';

// Connection errors that only a change in the settings can cure.
const NEEDS_SETTINGS = new Set(['server_invalid', 'dev_refused']);

function shapeOf(status) {
  const s = status || {};
  const e = s.connectError || null;
  return JSON.stringify([
    s.authMode ?? null, s.serverUrl ?? null, s.serverLocked ?? null,
    e ? e.code ?? null : null, e ? e.message ?? null : null,
  ]);
}

export function waitingText(count) {
  return `Er ${count === 1 ? 'staat' : 'staan'} ${plural(count, 'aanbod', 'aanbiedingen')} met bestanden klaar. Log in om verder te gaan.`;
}

export function renderLogin(app, root, waitingOffers) {
  const message = el('div', { class: 'message-area' });
  const body = el('div', { class: 'login-body' });
  const server = el('p', { class: 'hint server-line' });
  let busy = false;
  let disposed = false;
  let shape = shapeOf(app.status);

  const showFailure = (err) => {
    if (disposed) return;
    if (codeOf(err) === 'signin_cancelled') fill(message);
    else fill(message, notice('error', errorMessage(err)));
  };

  function drawServer() {
    const url = app.status && app.status.serverUrl;
    server.hidden = !url;
    fill(server, url ? `Server: ${url}` : '');
  }

  const retry = () => button('Opnieuw proberen', '', async () => {
    fill(message);
    await app.bridge.reconnect();
    await app.refreshStatus();
    if (disposed) return;
    shape = shapeOf(app.status);
    draw();
    body.querySelector('button')?.focus();
  }, showFailure, { busy: BUSY });

  function connecting(s) {
    const err = s && s.connectError;
    if (!err) {
      return [notice('info', 'Verbinding maken met de server van Kavelo…'), el('div', { class: 'actions' }, retry())];
    }
    if (NEEDS_SETTINGS.has(err.code)) {
      const locked = Boolean(s.serverLocked);
      return [
        notice('error', err.message || '', locked
          ? 'Het adres van de server is vastgelegd door je organisatie. Neem contact op met je beheerder.'
          : 'Controleer het adres van de server bij Instellingen.'),
        el('div', { class: 'actions' },
          !locked && button('Instellingen', '', () => app.navigate({ name: 'settings' })),
          retry()),
      ];
    }
    return [
      notice('warn', err.message || '', err.retryable
        ? 'De server van Kavelo is niet bereikbaar. Controleer je internetverbinding of het adres bij Instellingen. Kavelo probeert het vanzelf opnieuw.'
        : 'Verbinden met de server van Kavelo lukt niet.'),
      el('div', { class: 'actions' }, retry()),
    ];
  }

  function devForm() {
    const id = uid('login-email');
    const input = el('input', {
      id, type: 'email', name: 'email', maxlength: '254', autocomplete: 'off', spellcheck: 'false',
    });
    const submit = el('button', { type: 'submit', class: 'btn btn-primary' }, 'Inloggen');
    const form = el('form', { class: 'form', novalidate: true },
      notice('warn', 'Deze server staat in ontwikkelmodus: inloggen gaat met alleen een e-mailadres. Niet voor echte gegevens.'),
      el('div', { class: 'field' }, el('label', { for: id }, 'E-mailadres'), input),
      el('div', { class: 'actions' }, submit));
    let running = false;
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (running) return;
      running = true;
      submit.disabled = true;
      fill(message);
      try {
        await app.bridge.signInDev(input.value.trim());
        await app.refreshStatus();
      } catch (err) {
        showFailure(err);
      } finally {
        running = false;
        submit.disabled = false;
      }
    });
    return [form];
  }

  async function signIn() {
    busy = true;
    fill(message);
    const cancel = button('Annuleren', '', () => app.bridge.cancelSignIn(), showFailure);
    fill(body,
      notice('info', 'Ga verder in je browser. Dit venster gaat vanzelf door zodra je bent ingelogd.'),
      el('div', { class: 'actions' }, cancel));
    cancel.focus();
    try {
      await app.bridge.signIn();
      busy = false;
      await app.refreshStatus();
    } catch (err) {
      busy = false;
      if (disposed) return;
      shape = shapeOf(app.status);
      draw();
      showFailure(err);
      body.querySelector('button')?.focus();
    }
  }

  function microsoft() {
    return [
      el('p', null, 'Log in met je Microsoft-account van het werk. Dat gebeurt in je browser; Kavelo ziet je wachtwoord niet.'),
      el('div', { class: 'actions' }, el('button', { type: 'button', class: 'btn btn-primary', onclick: signIn }, 'Inloggen met Microsoft')),
    ];
  }

  function draw() {
    const s = app.status;
    let parts;
    if (!s || !s.authMode) parts = connecting(s);
    else if (s.authMode === 'dev') parts = devForm();
    else parts = microsoft();
    fill(body, ...parts);
    drawServer();
  }

  fill(root, el('section', { class: 'screen login' },
    el('h1', null, 'Inloggen'),
    waitingOffers > 0 && notice('info', waitingText(waitingOffers)),
    message,
    body,
    server));
  draw();

  return {
    dispose() { disposed = true; },
    onStatus(status) {
      if (busy || disposed) return;
      const next = shapeOf(status);
      if (next === shape) return;
      shape = next;
      fill(message);
      draw();
    },
  };
}
