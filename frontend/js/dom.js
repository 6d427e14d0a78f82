// Element helpers for every screen. Data always enters the page as text
// nodes or attribute values, never as markup.

import { codeOf, errorMessage } from './format.js';

// Attributes that are properties of the element rather than markup.
const PROPS = new Set(['value', 'checked', 'indeterminate']);

function append(parent, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) {
      append(parent, child);
    } else if (typeof child === 'string' || typeof child === 'number') {
      parent.appendChild(document.createTextNode(String(child)));
    } else {
      parent.appendChild(child);
    }
  }
}

// el('p', {class: 'hint'}, 'text', child, ...). Attribute values of
// true become empty attributes; false, null and undefined are left out;
// functions under an "on..." name become event listeners.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      node.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (PROPS.has(key)) {
      node[key] = value;
    } else {
      node.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(node, children);
  return node;
}

export function fill(node, ...children) {
  node.replaceChildren();
  append(node, children);
  return node;
}

export function byId(id) {
  const node = document.getElementById(id);
  if (!node) throw new Error(`element ontbreekt: ${id}`);
  return node;
}

let serial = 0;
// A page-unique id for pairing labels, hints and headings with controls.
export function uid(prefix) {
  serial += 1;
  return `${prefix}-${serial}`;
}

let lastPressed = null;
// The button most recently pressed; rows that rebuild their buttons use it
// to put the focus back where the user was.
export function lastPressedButton() {
  return lastPressed;
}

export const BUSY = 'Bezig…';

// A button whose action may run asynchronously. While it runs the button is
// disabled, so a double click does nothing twice; a failure goes to onError.
// With `busy` set (BUSY, as a rule) the button says so while it runs, for
// actions that may take a while, such as a real attempt to reach the server.
export function button(label, classes, onClick, onError, { busy = '' } = {}) {
  const btn = el('button', { type: 'button', class: ['btn', classes].filter(Boolean).join(' ') }, label);
  let running = false;
  btn.addEventListener('click', async (event) => {
    if (running || !onClick) return;
    running = true;
    lastPressed = btn;
    const hadFocus = document.activeElement === btn;
    btn.disabled = true;
    if (busy) {
      btn.textContent = busy;
      btn.setAttribute('aria-busy', 'true');
      announce(busy);
    }
    try {
      await onClick(event);
    } catch (err) {
      if (onError) onError(err);
      else console.error('kavelo: unhandled button failure', err);
    } finally {
      running = false;
      btn.disabled = false;
      if (busy) {
        btn.textContent = label;
        btn.removeAttribute('aria-busy');
      }
      // Disabling moved the keyboard focus off the button; give it back when
      // nothing else took it meanwhile.
      if (hadFocus && btn.isConnected &&
          (document.activeElement === document.body || document.activeElement === null)) {
        btn.focus();
      }
    }
  });
  return btn;
}

// A notice block of kind ok, info, warn or error. Error notices are alerts so
// that screen readers read them out at once.
export function notice(kind, ...children) {
  return el('div', { class: `notice notice-${kind}`, role: kind === 'error' ? 'alert' : null },
    ...children.map((c) => (typeof c === 'string' ? el('p', null, c) : c)));
}

// The error notice for a failed action. region_required gets a way to the
// organisation's portal, where the storage region is chosen.
export function createErrorNotice(error, openPortal) {
  if (codeOf(error) !== 'region_required' || !openPortal) {
    return notice('error', errorMessage(error));
  }
  const result = el('p', { class: 'portal-result' });
  result.hidden = true;
  const portal = button('Portaal openen', 'btn-small', async () => {
    result.hidden = true;
    fill(result);
    await openPortal();
  }, (err) => {
    fill(result, errorMessage(err));
    result.hidden = false;
  });
  return notice('error', errorMessage(error), el('p', null, portal), result);
}

function clampProgress(value, max) {
  const top = Math.max(1, Number.isFinite(max) ? max : 0);
  const v = Number.isFinite(value) ? Math.min(top, Math.max(0, value)) : 0;
  return [v, top];
}

export function progress(label, value, max) {
  const bar = el('progress', { class: 'progress', 'aria-label': label });
  setProgress(bar, value, max);
  return bar;
}

export function setProgress(bar, value, max, label) {
  const [v, top] = clampProgress(value, max);
  bar.max = top;
  bar.value = v;
  if (label !== undefined && bar.getAttribute('aria-label') !== label) bar.setAttribute('aria-label', label);
}

// A modal dialog headed by its title. The heading names the dialog and takes
// the focus; Escape closes it like a cancel; the dialog leaves the page once
// closed. close(result) may be called any number of times; `closed`
// resolves with the first result (null for Escape).
export function openDialog(title, ...children) {
  const headingId = uid('dlg-title');
  const heading = el('h2', { id: headingId, tabindex: '-1', class: 'dialog-title' }, title);
  const body = el('div', { class: 'dialog-body' }, ...children);
  const dialog = el('dialog', { class: 'dialog', 'aria-labelledby': headingId }, heading, body);
  const before = document.activeElement;
  let done = false;
  let resolveClosed;
  const closed = new Promise((resolve) => { resolveClosed = resolve; });

  function close(result = null) {
    if (done) return;
    done = true;
    if (dialog.open) dialog.close();
    dialog.remove();
    if (before && before.isConnected && typeof before.focus === 'function' &&
        (!document.activeElement || document.activeElement === document.body)) {
      before.focus();
    }
    resolveClosed(result);
  }

  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    close(null);
  });
  // A close that did not come through close() (the browser's own handling).
  dialog.addEventListener('close', () => close(null));

  document.body.appendChild(dialog);
  dialog.showModal();
  heading.focus();
  return { dialog, heading, body, close, closed, get isOpen() { return !done; } };
}

// The buttons at the foot of a dialog, as GNOME places them: the safe
// choice ("Annuleren") on the left, the main action on the right, at the end
// of the line.
export function dialogActions(...buttons) {
  return el('div', { class: 'actions actions-end dialog-actions' }, ...buttons);
}

// A modal question; answers true only when the confirm button was pressed.
export function confirmDialog(title, text, confirmLabel, danger = false) {
  const cancel = el('button', { type: 'button', class: 'btn' }, 'Annuleren');
  const confirm = el('button', { type: 'button', class: danger ? 'btn btn-danger' : 'btn btn-primary' }, confirmLabel);
  const d = openDialog(title, el('p', null, text), dialogActions(cancel, confirm));
  cancel.addEventListener('click', () => d.close(false));
  confirm.addEventListener('click', () => d.close(true));
  cancel.focus();
  return d.closed.then((answer) => answer === true);
}

let announceTimer = null;
// Puts the text into the polite live region. The region is emptied first so
// that the same text twice in a row is read twice.
export function announce(text) {
  const live = document.getElementById('live');
  if (!live) return;
  live.textContent = '';
  clearTimeout(announceTimer);
  announceTimer = setTimeout(() => { live.textContent = text; }, 50);
}

// Puts the focus on the first level-one heading in root and announces it.
export function focusHeading(root) {
  const h1 = root.querySelector('h1');
  if (!h1) return;
  if (!h1.hasAttribute('tabindex')) h1.setAttribute('tabindex', '-1');
  h1.focus({ preventScroll: true });
  announce(h1.textContent);
}
