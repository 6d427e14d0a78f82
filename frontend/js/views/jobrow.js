// Per-upload pieces shared by the queue screen and the box screen: the
// buttons that fit a job's state, and a row part that follows a job's
// progress without rebuilding its buttons on every update.

import { button, el, fill, lastPressedButton, progress, setProgress } from '../dom.js';
import { jobLabel } from '../format.js';

const ACTIVE = new Set(['queued', 'verifying', 'uploading', 'waiting']);

function errorCode(job) {
  return (job && job.error && job.error.code) || '';
}

// What decides the buttons: a row only rebuilds them when this changes.
export function jobShape(job) {
  return `${job.state}|${errorCode(job)}`;
}

// [label, bridge operation] for a job, or null when nothing fits.
export function jobActionFor(job) {
  if (ACTIVE.has(job.state)) return ['Pauzeren', 'pauseJob'];
  if (job.state === 'paused') return ['Hervatten', 'resumeJob'];
  if (job.state === 'failed') {
    const code = errorCode(job);
    if (code === 'source_changed') return ['Opnieuw uploaden', 'restartJob'];
    if (code === 'source_missing') return null;
    return ['Opnieuw proberen', 'resumeJob'];
  }
  return null;
}

export function jobActions(app, job, onError) {
  const action = jobActionFor(job);
  if (!action) return [];
  const [label, op] = action;
  const btn = button(label, 'btn-small', () => app.bridge[op](job.id), onError);
  btn.setAttribute('aria-label', `${label}: ${job.name}`);
  return [btn];
}

// Rebuilds a button container and, when the user was working in it, puts
// the focus on its first new button.
export function replaceButtons(container, buttons) {
  const active = document.activeElement;
  const pressed = lastPressedButton();
  const hadFocus = container.contains(active) ||
    ((active === document.body || active === null) && pressed && container.contains(pressed));
  fill(container, buttons);
  if (hadFocus) {
    const first = container.querySelector('button:not([disabled])');
    if (first) first.focus();
  }
}

// The moving parts of a job row: progress bar, status line and buttons.
// `extra()` gives buttons that follow the job's own (for example "Pakket
// openen" or "Verwijderen").
export function jobParts(app, job, onError, extra = () => []) {
  const name = job.name || '';
  const bar = progress(`Voortgang van ${name}`, job.sentBytes, job.size);
  const line = el('p', { class: 'row-status' }, jobLabel(job));
  const actions = el('div', { class: 'row-actions' });
  let shape = jobShape(job);
  fill(actions, jobActions(app, job, onError), extra());
  return {
    bar,
    line,
    actions,
    update(next) {
      setProgress(bar, next.sentBytes, next.size);
      const text = jobLabel(next);
      if (line.textContent !== text) line.textContent = text;
      const nextShape = jobShape(next);
      if (nextShape !== shape) {
        shape = nextShape;
        replaceButtons(actions, [...jobActions(app, next, onError), ...extra()]);
        return true;
      }
      return false;
    },
  };
}
