// The settings screen: server address, the two shell settings, version,
// quitting, and in development builds a small simulation menu.

import { button, confirmDialog, el, fill, notice, uid } from '../dom.js';
import { errorMessage } from '../format.js';

const EXAMPLE_PORTAL = 'https://kavelo.jouworganisatie.nl';
const PLATFORMS = { windows: 'Windows', darwin: 'macOS', linux: 'Linux' };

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
  const ok = (text) => { if (!disposed) fill(message, notice('ok', text)); };
  const fail = (err) => { if (!disposed) fill(message, notice('error', errorMessage(err))); };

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
      : `Het adres van het Kavelo-portaal van je organisatie, bijvoorbeeld ${EXAMPLE_PORTAL}.`;
  const saveServer = button('Adres opslaan', '', async () => {
    fill(message);
    await app.bridge.setServer(serverInput.value.trim());
    await app.refreshStatus();
    ok('Het adres van de server is gewijzigd.');
  }, fail);
  saveServer.disabled = locked || signedIn;

  // This computer
  const explorer = app.info.explorerMenu
    ? checkbox('"Veilig delen met Kavelo" in het menu van de Verkenner',
      'Rechtsklik op een bestand. Op Windows 11 staat de opdracht onder "Meer opties weergeven".',
      app.settings.explorerMenu)
    : null;
  const tray = checkbox('Op de achtergrond doorwerken als ik het venster sluit',
    'Zolang er uploads lopen blijft Kavelo in het systeemvak staan.', app.settings.closeToTray);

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
        button('Aanbod uit de Verkenner', '', () => app.bridge.simulateOffer('shell'), fail)))
    : null;

  const quit = button('Kavelo afsluiten', 'btn-danger', async () => {
    fill(message);
    const t = app.totals;
    if (t.active + t.waiting > 0) {
      const sure = await confirmDialog('Kavelo afsluiten?',
        'Er lopen nog uploads. Als je afsluit, gaan ze verder zodra je Kavelo weer opent.', 'Afsluiten', true);
      if (!sure) return;
    }
    await app.bridge.quit();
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
