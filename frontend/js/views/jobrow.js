// Per-upload pieces shared by the queue screen and the box screen: the
// buttons that fit a job's state, and a row part that follows a job's
// progress without rebuilding its buttons on every update.

import { BUSY, button, el, fill, lastPressedButton, progress, setProgress } from '../dom.js';
import { jobLabel } from '../format.js';

const ACTIVE = new Set(['queued', 'verifying', 'uploading', 'waiting']);

function errorCode(job) {
  return (job && job.error && job.error.code) || '';
}

// What decides the buttons: a row only rebuilds them when this changes.
export function jobShape(job) {
  return `${job.state}|${errorCode(job)}`;
}

// [label, bridge operation] pairs for a job, the usual one first. A waiting
// job can be tried at once: resuming a waiting job puts it back in the
// queue without waiting for the next automatic retry.
export function jobActionsFor(job) {
  if (job.state === 'waiting') return [['Pauzeren', 'pauseJob'], ['Nu proberen', 'resumeJob']];
  if (ACTIVE.has(job.state)) return [['Pauzeren', 'pauseJob']];
  if (job.state === 'paused') return [['Hervatten', 'resumeJob']];
  if (job.state === 'failed') {
    const code = errorCode(job);
    if (code === 'source_changed') return [['Opnieuw uploaden', 'restartJob']];
    if (code === 'source_missing') return [];
    return [['Opnieuw proberen', 'resumeJob']];
  }
  return [];
}

// The main action of a job, or null when nothing fits.
export function jobActionFor(job) {
  return jobActionsFor(job)[0] || null;
}

export function jobActions(app, job, onError) {
  // Another try may take a moment before the row changes; pausing and
  // resuming show at once.
  const busy = job.state === 'failed' || job.state === 'waiting' ? BUSY : '';
  return jobActionsFor(job).map(([label, op]) => {
    const btn = button(label, 'btn-small', () => app.bridge[op](job.id), onError, { busy: op === 'pauseJob' ? '' : busy });
    btn.setAttribute('aria-label', `${label}: ${job.name}`);
    return btn;
  });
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
// `extra(job)` gives buttons that follow the job's own (for example "Pakket
// openen" or "Verwijderen"). A failed job shows no progress bar: a bar that
// stands full or half way would say the upload is still on its way.
export function jobParts(app, job, onError, extra = () => []) {
  const name = job.name || '';
  const bar = progress(`Voortgang van ${name}`, job.sentBytes, job.size);
  bar.hidden = job.state === 'failed';
  const line = el('p', { class: 'row-status' }, jobLabel(job));
  const actions = el('div', { class: 'row-actions' });
  let shape = jobShape(job);
  fill(actions, jobActions(app, job, onError), extra(job));
  return {
    bar,
    line,
    actions,
    update(next) {
      setProgress(bar, next.sentBytes, next.size);
      bar.hidden = next.state === 'failed';
      const text = jobLabel(next);
      if (line.textContent !== text) line.textContent = text;
      const nextShape = jobShape(next);
      if (nextShape !== shape) {
        shape = nextShape;
        replaceButtons(actions, [...jobActions(app, next, onError), ...extra(next)]);
        return true;
      }
      return false;
    },
  };
}
