// The application object: holds what the page knows (status, queue, offers),
// draws the frame around the screens and routes events to the open screen.

import { announce, button, byId, confirmDialog, el, fill, focusHeading, notice, progress, setProgress } from './dom.js';
import { codeOf, errorMessage, percent, totalsLabel } from './format.js';
import { OfferFlow } from './views/offer.js';
import { renderLogin } from './views/login.js';
import { renderSettings } from './views/settings.js';
import { renderOverview } from './views/overview.js';
import { renderNewBox } from './views/newbox.js';
import { renderDetail } from './views/detail.js';
import { renderQueue } from './views/queue.js';

export const START_FAILED = 'Kavelo kan niet starten';
export const UNREACHABLE = 'Het venster kon de app niet bereiken. Sluit Kavelo af en start het opnieuw.';
const MAX_NOTICES = 3;

export function emptyTotals() {
  return { active: 0, waiting: 0, paused: 0, failed: 0, sentBytes: 0, totalBytes: 0, bytesPerSecond: 0 };
}

// The bytes of the jobs the page shows in its rows. The bar's percentage is
// taken from these rather than from the engine's totals, which come on their
// own schedule: the bar and a row then never disagree about one upload. A
// failed job is left out, as the engine's totals leave it out: it would hold
// the bar below 100% for good.
export function bytesOf(jobs) {
  let sentBytes = 0;
  let totalBytes = 0;
  let known = 0;
  for (const job of jobs) {
    if (job.state === 'failed') continue;
    known += 1;
    sentBytes += Number(job.sentBytes) || 0;
    totalBytes += Number(job.size) || 0;
  }
  return known > 0 ? { sentBytes, totalBytes } : null;
}

// Totals of the jobs the page knows, for when no totals event has said so.
export function totalsOf(jobs) {
  const t = emptyTotals();
  for (const job of jobs) {
    if (job.state === 'waiting') t.waiting += 1;
    else if (job.state === 'paused') t.paused += 1;
    else if (job.state === 'failed') t.failed += 1;
    else if (job.state !== 'done') t.active += 1;
    t.sentBytes += Number(job.sentBytes) || 0;
    t.totalBytes += Number(job.size) || 0;
  }
  return t;
}

function normalRoute(route) {
  if (typeof route === 'string') return { name: route };
  return route && route.name ? route : { name: 'overview' };
}


// The header's arrangement follows whether a user is shown. A class, not a
// :has(.user:empty) rule: WebKitGTK does not always match such a rule again
// when the element's text changes, and the menu then slid over the brand.
function markUser(userEl, user) {
  userEl.closest('.header-inner')?.classList.toggle('no-user', !user);
}

export class App {
  constructor(bridge, events) {
    this.bridge = bridge;
    this.events = events;
    this.info = { version: '', platform: '', dev: false, explorerMenu: false, simulate: false, fatal: null };
    this.status = null;
    this.settings = { explorerMenu: true, closeToTray: true, trayHintShown: false };
    this.jobs = new Map();
    this.totals = emptyTotals();
    this.keysCleaned = false;
    this.keysCleaning = null;
    this.route = { name: 'overview' };
    this.started = false;
    this.view = null;
    this.offers = new OfferFlow(this);
    this.statusSeq = 0;
    this.navShape = '';
    this.bannerShape = '';
    this.barShape = '';
    this.barParts = null;
    this.barCounts = '';
    this.quitAsking = false;
    this.main = byId('app');
  }

  get signedIn() {
    return Boolean(this.status && this.status.account);
  }

  // Nobody is signed in yet, but the engine keeps the last sign-in and waits
  // for the server to answer to go on with it: the user sees that account's
  // queue and the offline banner, not the sign-in screen.
  get waitingForServer() {
    return !this.signedIn && Boolean(this.status && this.status.savedAccount);
  }

  // The account the header shows: the signed-in one, or the one waited for.
  get shownAccount() {
    if (this.signedIn) return this.status.account;
    return this.waitingForServer ? this.status.savedAccount : null;
  }

  async start() {
    const on = this.events;
    on('status', (s) => { this.applyStatus(s); });
    on('job', (job) => this.onJob(job));
    on('job.gone', (gone) => this.onJobGone(gone));
    on('totals', (t) => {
      this.totals = { ...emptyTotals(), ...t };
      if (this.started) this.renderBar();
    });
    on('boxes', (change) => this.view?.onBoxes?.((change && change.boxId) || ''));
    on('offer', (offer) => this.offers.add(offer));
    on('offer.gone', (gone) => this.offers.remove(gone && gone.id));
    on('notice', (n) => this.notify(n));
    on('drop', (drop) => this.onDrop(drop));

    const info = await this.bridge.info();
    this.info = { ...this.info, ...(info || {}) };
    if (this.info.fatal) {
      this.showFatal(this.info.fatal);
      return;
    }
    for (const n of await this.bridge.takeNotices()) this.notify(n);
    const [settings, status] = await Promise.all([this.bridge.settings(), this.bridge.status()]);
    if (settings) this.settings = { ...this.settings, ...settings };
    this.status = status;
    await this.loadQueue();
    this.started = true;
    this.listenForQuitKey();
    this.renderChrome();
    this.navigate({ name: 'overview' });
    for (const offer of await this.bridge.offers()) this.offers.add(offer);
    this.offers.resume();
  }

  async loadQueue() {
    this.jobs = new Map();
    if (this.signedIn || this.waitingForServer) {
      for (const job of await this.bridge.jobs()) this.jobs.set(job.id, job);
    }
    this.totals = totalsOf(this.jobs.values());
  }

  // Who the page is for: signed in, waiting for the server, or nobody.
  get standing() {
    const account = this.shownAccount;
    return `${this.signedIn ? 'in' : this.waitingForServer ? 'waiting' : 'out'}|${account ? account.email : ''}`;
  }

  applyStatus(status) {
    if (!status) return;
    const was = this.started ? this.standing : '';
    this.status = status;
    if (!this.started) return;
    this.renderChrome();
    if (was === this.standing) {
      this.view?.onStatus?.(status);
      return;
    }
    // Signed in, out, or as someone else: the queue and the screens belong
    // to the account, so both start over.
    this.keysCleaned = false;
    const seq = ++this.statusSeq;
    this.loadQueue().catch(() => { this.jobs = new Map(); this.totals = totalsOf([]); }).then(() => {
      if (seq !== this.statusSeq) return;
      this.navigate({ name: 'overview' });
      if (this.signedIn) this.offers.resume();
    });
  }

  async refreshStatus() {
    const status = await this.bridge.status();
    this.applyStatus(status);
    return status;
  }

  onJob(job) {
    if (!job || !job.id) return;
    const isNew = !this.jobs.has(job.id);
    this.jobs.set(job.id, job);
    if (isNew && this.started) this.renderNav();
    if (this.started) this.renderBar();
    this.view?.onJob?.(job);
  }

  onJobGone(gone) {
    if (!gone) return;
    this.jobs.delete(gone.id);
    this.totals = totalsOf(this.jobs.values());
    if (this.started) {
      this.renderNav();
      this.renderBar();
    }
    this.view?.onJobGone?.(gone);
  }

  onDrop(drop) {
    const paths = Array.isArray(drop && drop.paths) ? drop.paths : [];
    if (this.started && this.view && typeof this.view.onDrop === 'function') {
      this.view.onDrop(paths);
    } else {
      this.flash('warn', 'Open eerst een pakket en sleep de bestanden daarin.');
    }
  }

  navigate(route) {
    const next = normalRoute(route);
    try {
      this.view?.dispose?.();
    } catch (err) {
      console.error('kavelo: dispose failed', err);
    }
    this.view = null;
    this.route = next;
    fill(this.main);
    if (this.waitingForServer && next.name !== 'settings') {
      // Without the server there are no boxes to show; the queue is known
      // from the job files on this computer.
      this.route = { name: 'queue' };
      this.view = renderQueue(this, this.main);
    } else if (!this.signedIn && next.name !== 'settings') {
      this.view = renderLogin(this, this.main, this.offers.waiting());
    } else if (next.name === 'new') {
      this.view = renderNewBox(this, this.main);
    } else if (next.name === 'box' && next.id) {
      this.view = renderDetail(this, this.main, next.id);
    } else if (next.name === 'queue') {
      this.view = renderQueue(this, this.main);
    } else if (next.name === 'settings') {
      this.view = renderSettings(this, this.main);
    } else {
      this.route = { name: 'overview' };
      this.view = renderOverview(this, this.main);
    }
    this.view = this.view || {};
    this.renderChrome();
    window.scrollTo(0, 0);
    focusHeading(this.main);
  }

  // The screen that is really on show (signed out, most routes are the
  // sign-in screen).
  get screen() {
    if (this.waitingForServer && this.route.name !== 'settings') return 'queue';
    if (!this.signedIn && this.route.name !== 'settings') return 'login';
    return this.route.name;
  }

  renderChrome() {
    const account = this.shownAccount;
    let user = '';
    if (account) {
      const email = account.email || '';
      user = account.name && account.name !== email ? `${account.name} (${email})` : email;
    }
    const userEl = byId('user');
    if (userEl.textContent !== user) userEl.textContent = user;
    markUser(userEl, user);
    this.renderNav();
    this.renderBanner();
    this.renderBar();
  }

  renderNav() {
    const items = [];
    if (this.signedIn) items.push(['Mijn pakketten', 'overview']);
    if ((this.signedIn && this.jobs.size > 0) || this.waitingForServer) items.push(['Wachtrij', 'queue']);
    items.push(['Instellingen', 'settings']);
    if (this.signedIn) items.push(['Uitloggen', 'signout']);
    const screen = this.screen;
    const shape = JSON.stringify([items.map((i) => i[1]), screen]);
    if (shape === this.navShape) return;
    this.navShape = shape;
    const nav = byId('nav');
    const hadFocus = nav.contains(document.activeElement) ? document.activeElement.textContent : null;
    const flashError = (err) => this.flash('error', errorMessage(err));
    const buttons = items.map(([label, target]) => {
      const b = target === 'signout'
        ? button(label, 'btn-nav', () => this.bridge.signOut(), flashError)
        : button(label, 'btn-nav', () => this.navigate({ name: target }), flashError);
      if (target === screen) b.setAttribute('aria-current', 'page');
      return b;
    });
    fill(nav, el('ul', { class: 'nav-list' }, buttons.map((b) => el('li', null, b))));
    if (hadFocus) buttons.find((b) => b.textContent === hadFocus)?.focus();
  }

  // No connection with the server: the banner says so, and the bar shows
  // no speed from before the connection went.
  get offline() {
    return (this.signedIn && !this.status.online) || this.waitingForServer;
  }

  renderBanner() {
    const s = this.status;
    const offline = this.offline;
    const graph = this.signedIn && s.graph === 'interaction';
    const shape = `${offline}|${graph}`;
    if (shape === this.bannerShape) return;
    this.bannerShape = shape;
    const parts = [];
    if (offline) {
      parts.push(notice('info', 'Geen verbinding met de server. Kavelo probeert het vanzelf opnieuw; je uploads gaan daarna verder.'));
    }
    if (graph) {
      const again = button('Opnieuw aanmelden', 'btn-small', () => this.bridge.reauthenticate(), (err) => {
        if (codeOf(err) !== 'signin_cancelled') this.flash('error', errorMessage(err));
      });
      parts.push(notice('warn',
        'Microsoft 365 vraagt je om je opnieuw aan te melden. Tot die tijd kan Kavelo niet bij de sleutels van je pakketten.',
        el('p', null, again)));
    }
    fill(byId('banner'), ...parts);
  }

  // The numbers the bar shows: the engine's counts and speed, and the bytes
  // of the rows the page shows (see bytesOf).
  barTotals() {
    const bytes = bytesOf(this.jobs.values());
    return bytes ? { ...this.totals, ...bytes } : this.totals;
  }

  renderBar() {
    const bar = byId('bar');
    const t = this.barTotals();
    const label = this.signedIn || this.waitingForServer ? totalsLabel(t, { offline: this.offline }) : '';
    if (!label) {
      if (!bar.hidden || bar.firstChild) {
        bar.hidden = true;
        fill(bar);
      }
      this.barShape = '';
      this.barParts = null;
      this.barCounts = '';
      return;
    }
    const pct = percent(t.sentBytes, t.totalBytes);
    const progressLabel = `Alle uploads: ${pct}%`;
    const canPause = t.active + t.waiting > 0;
    const canResume = t.paused > 0;
    // Only failed jobs: nothing moves, so no progress bar to watch.
    const moving = t.active + t.waiting + t.paused > 0;
    const onQueue = this.screen === 'queue';
    const shape = `${canPause}|${canResume}|${onQueue}|${moving}`;
    // The line is cut to one line on screen; screen readers hear the whole
    // line whenever the counts change (not on every percent).
    const counts = `${t.active}|${t.waiting}|${t.paused}|${t.failed}`;
    if (counts !== this.barCounts) {
      if (this.barCounts) announce(label);
      this.barCounts = counts;
    }
    if (shape === this.barShape && this.barParts) {
      // Same buttons: touch only text and progress, so the keyboard focus
      // stays on a button while progress comes in.
      const { text } = this.barParts;
      if (text.textContent !== label) {
        text.textContent = label;
        text.title = label;
      }
      if (this.barParts.progress) setProgress(this.barParts.progress, t.sentBytes, t.totalBytes, progressLabel);
      bar.hidden = false;
      return;
    }
    const focused = bar.contains(document.activeElement) ? document.activeElement.textContent : null;
    this.barShape = shape;
    const flashError = (err) => this.flash('error', errorMessage(err));
    const text = el('p', { class: 'bar-text', title: label }, label);
    const prog = moving ? progress(progressLabel, t.sentBytes, t.totalBytes) : null;
    const buttons = [];
    if (canPause) buttons.push(button('Alles pauzeren', 'btn-small', () => this.bridge.pauseAll(), flashError));
    if (canResume) buttons.push(button('Alles hervatten', 'btn-small', () => this.bridge.resumeAll(), flashError));
    if (!onQueue) buttons.push(button('Wachtrij tonen', 'btn-small', () => this.navigate({ name: 'queue' }), flashError));
    fill(bar, el('div', { class: 'bar-inner' },
      el('div', { class: 'bar-status' }, text, prog),
      el('div', { class: 'bar-actions' }, buttons)));
    this.barParts = { text, progress: prog };
    bar.hidden = false;
    if (focused) buttons.find((b) => b.textContent === focused)?.focus();
  }

  // Quits the program; while uploads run or wait, only after asking (they
  // go on at the next start, but the user should know they stop now).
  async quit() {
    if (this.quitAsking) return;
    const t = this.totals;
    if (t.active + t.waiting > 0) {
      this.quitAsking = true;
      let sure;
      try {
        sure = await confirmDialog('Kavelo afsluiten?',
          'Er lopen nog uploads. Als je afsluit, gaan ze verder zodra je Kavelo weer opent.', 'Afsluiten');
      } finally {
        this.quitAsking = false;
      }
      if (!sure) return;
    }
    await this.bridge.quit();
  }

  // Ctrl+Q quits, as in every GNOME program.
  listenForQuitKey() {
    document.addEventListener('keydown', (event) => {
      if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
      if (event.key !== 'q' && event.key !== 'Q') return;
      event.preventDefault();
      this.quit().catch((err) => this.flash('error', errorMessage(err)));
    });
  }

  notify(n) {
    if (!n || !n.message) return;
    const kind = n.level === 'error' ? 'error' : n.level === 'warning' ? 'warn' : 'info';
    this.flash(kind, n.message);
  }

  flash(kind, message) {
    const area = byId('notices');
    const item = notice(kind, el('p', null, message));
    const close = el('button', { type: 'button', class: 'btn btn-small btn-close', 'aria-label': 'Melding sluiten' }, 'Sluiten');
    close.addEventListener('click', () => {
      const wasFocused = item.contains(document.activeElement);
      item.remove();
      if (wasFocused) focusHeading(this.main);
    });
    item.appendChild(close);
    area.appendChild(item);
    while (area.children.length > MAX_NOTICES) area.firstElementChild.remove();
    announce(message);
  }

  // The start failed: the only thing left to offer is quitting.
  showFatal(error) {
    this.clearFrame();
    const quit = button('Afsluiten', 'btn-primary', () => this.bridge.quit(), () => {});
    fill(this.main, el('section', { class: 'screen start-failure' },
      el('h1', null, START_FAILED),
      notice('error', (error && error.message) || UNREACHABLE),
      el('div', { class: 'actions' }, quit)));
    focusHeading(this.main);
  }

  clearFrame() {
    try {
      this.view?.dispose?.();
    } catch { /* the screen is going anyway */ }
    this.view = null;
    this.started = false;
    fill(byId('user'));
    markUser(byId('user'), '');
    fill(byId('nav'));
    fill(byId('banner'));
    const bar = byId('bar');
    bar.hidden = true;
    fill(bar);
    this.navShape = '';
    this.bannerShape = '';
    this.barShape = '';
  }
}

// Shown when the page cannot reach the host, or the start went wrong on the
// way: there is no working bridge to offer anything else.
export function showStartFailure(app) {
  if (app) app.clearFrame();
  const main = document.getElementById('app');
  if (!main) return;
  fill(main, el('section', { class: 'screen start-failure' },
    el('h1', null, START_FAILED),
    notice('error', UNREACHABLE)));
  focusHeading(main);
}
