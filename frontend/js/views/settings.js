// The settings screen: server address, the two shell settings, version,
// quitting, and in development builds a small simulation menu.

import { announce, button, el, fill, notice, uid } from '../dom.js';
import { codeOf, errorMessage } from '../format.js';

const EXAMPLE_PORTAL = 'https://kavelo.jouworganisatie.nl';
export const DEV_ADDRESS = 'Dit is een ontwikkelbuild: een server op deze computer mag ook met http:// (bijvoorbeeld http://127.0.0.1:8080).';
const PLATFORMS = { windows: 'Windows', darwin: 'macOS', linux: 'Linux' };
export const SAVED_UNANSWERED = 'Het adres is opgeslagen, maar de server op dit adres antwoordt nog niet. Kavelo probeert het vanzelf opnieuw.';
// Connection errors that only another address can cure.
const WRONG_ADDRESS = new Set(['server_invalid', 'dev_refused']);

export function platformName(platform) {
  return Object.hasOwn(PLATFORMS, platform) ? PLATFORMS[platform] : String(platform || '');
}

export function aboutText(info) {
  return `Kavelo voor ${platformName(info.platform)}, versie ${info.version}${info.dev ? ' (ontwikkelbuild)' : ''}`;
}

function checkbox(label, hint, checked) {
  const id = uid('setting');
  const input = el('input', { type: 'checkbox', id, 'aria-describedby': `${id}-hint`, checked: Boolean(checked) });
  const node = el('div', { class: 'field field-check' },
    input,
    el('div', null, el('label', { for: id }, label), el('p', { class: 'hint', id: `${id}-hint` }, hint)));
  return { node, input };
}

export function renderSettings(app, root) {
  const message = el('div', { class: 'message-area' });
  let disposed = false;
  // The message area sits at the top; the button that caused the message
  // may be far below it, so the message is brought into view and read out.
  const show = (kind, text, ...more) => {
    if (disposed) return;
    fill(message, notice(kind, text, ...more));
    message.scrollIntoView({ block: 'nearest' });
    announce(text);
  };
  const ok = (text) => show('ok', text);
  const fail = (err) => {
    const text = errorMessage(err);
    // The engine's message names only https://; a development build also
    // takes http:// on this computer, and says so here.
    show('error', text, codeOf(err) === 'server_invalid' && app.info.dev && DEV_ADDRESS);
  };

  // Server
  const status = app.status || {};
  const locked = Boolean(status.serverLocked);
  const signedIn = app.signedIn;
  const serverId = uid('server');
  const serverInput = el('input', {
    id: serverId, type: 'text', name: 'server', autocomplete: 'off', spellcheck: 'false',
    autocapitalize: 'off', inputmode: 'url', 'aria-describedby': `${serverId}-hint`,
    value: status.serverUrl || '', disabled: locked || signedIn,
  });
  const serverHint = locked
    ? 'Je organisatie heeft dit adres vastgelegd.'
    : signedIn
      ? 'Log uit om het adres te wijzigen.'
      : `Het adres van het Kavelo-portaal van je organisatie, bijvoorbeeld ${EXAMPLE_PORTAL}.${app.info.dev ? ` ${DEV_ADDRESS}` : ''}`;
  const saveServer = button('Adres opslaan', '', async () => {
    fill(message);
    await app.bridge.setServer(serverInput.value.trim());
    // Saved. Whether a Kavelo server answers there is the engine's first
    // real attempt to reach it; the user hears the outcome here, before
    // going back to a sign-in screen that would only say it later.
    let reached = null;
    try {
      reached = await app.bridge.reconnect();
    } catch {
      reached = null;
    }
    await app.refreshStatus();
    const problem = reached && reached.connectError;
    if (reached && reached.authMode) {
      ok('Het adres van de server is gewijzigd.');
    } else if (problem && WRONG_ADDRESS.has(problem.code)) {
      show('warn', `Het adres is opgeslagen. ${problem.message}`);
    } else {
      show('warn', SAVED_UNANSWERED);
    }
  }, fail);
  saveServer.disabled = locked || signedIn;
  serverInput.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    if (!saveServer.disabled) saveServer.click();
  });

  // This computer
  const explorer = app.info.explorerMenu
    ? checkbox('"Veilig delen met Kavelo" in het menu van de bestandsbeheerder',
      'Selecteer een of meer bestanden en klik met de rechtermuisknop, in Bestanden, Dolphin, Nemo, Caja of Thunar. Bestanden (GNOME) heeft daarvoor het pakket python3-nautilus nodig.',
      app.settings.explorerMenu)
    : null;
  const tray = checkbox('Op de achtergrond doorwerken als ik het venster sluit',
    'Zolang er uploads lopen blijft Kavelo in het systeemvak van het paneel staan. Heeft je bureaublad geen systeemvak (zoals GNOME zonder uitbreiding), dan vraagt Kavelo bij sluiten of je wilt afsluiten.', app.settings.closeToTray);

  let saving = Promise.resolve();
  const save = () => {
    const explorerMenu = explorer ? explorer.input.checked : app.settings.explorerMenu;
    const closeToTray = tray.input.checked;
    // Changes are sent one after the other, so the last click is what stays.
    saving = saving.then(async () => {
      try {
        const settings = await app.bridge.saveSettings(explorerMenu, closeToTray);
        if (settings) app.settings = { ...app.settings, ...settings };
        ok('De instellingen zijn bewaard.');
      } catch (err) {
        fail(err);
      }
    });
  };
  explorer?.input.addEventListener('change', save);
  tray.input.addEventListener('change', save);

  // Development menu
  const dev = app.info.simulate
    ? el('section', { class: 'card', 'aria-labelledby': 'set-dev' },
      el('h2', { id: 'set-dev' }, 'Ontwikkelmenu'),
      el('p', { class: 'hint' }, 'Alleen in een ontwikkelbuild: bootst een aanbod van buiten na.'),
      el('div', { class: 'actions' },
        button('Aanbod uit SharePoint (vidiror://)', '', () => app.bridge.simulateOffer('vidiror'), fail),
        button('Aanbod uit de bestandsbeheerder', '', () => app.bridge.simulateOffer('shell'), fail)))
    : null;

  // Quitting loses nothing (uploads go on at the next start), so it is no
  // red button.
  // Quitting loses nothing (uploads go on at the next start), so it is no
  // red button.
  const quit = button('Kavelo afsluiten', '', async () => {
    fill(message);
    await app.quit();
  }, fail);

  fill(root, el('section', { class: 'screen settings' },
    el('h1', null, 'Instellingen'),
    message,
    el('section', { class: 'card', 'aria-labelledby': 'set-server' },
      el('h2', { id: 'set-server' }, 'Server'),
      el('div', { class: 'form' },
        el('div', { class: 'field' },
          el('label', { for: serverId }, 'Adres van de server'),
          serverInput,
          el('p', { class: 'hint', id: `${serverId}-hint` }, serverHint)),
        el('div', { class: 'actions' }, saveServer))),
    el('section', { class: 'card', 'aria-labelledby': 'set-computer' },
      el('h2', { id: 'set-computer' }, 'Deze computer'),
      explorer && explorer.node,
      tray.node),
    dev,
    el('section', { class: 'card', 'aria-labelledby': 'set-about' },
      el('h2', { id: 'set-about' }, 'Over'),
      el('p', null, aboutText(app.info))),
    el('div', { class: 'actions actions-split' },
      button(signedIn ? 'Terug naar mijn pakketten' : 'Terug', '', () => app.navigate({ name: 'overview' }), fail),
      quit)));

  return { dispose() { disposed = true; } };
}
