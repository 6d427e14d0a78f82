// A stand-in for the host's runtime script, served at the same path. It
// answers bridge calls from a small in-memory engine, records every call,
// and lets a test hold answers back, fix them, or play window events.
//
// A test sets window.__fakeScenario (through an init script) before the page
// loads; everything else goes through window.__fake.
(function () {
  'use strict';

  const scenario = window.__fakeScenario || {};
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const ok = (value) => ({ value: value === undefined ? {} : value, error: null });
  const fail = (code, message, retryable) => ({ value: null, error: { code, message, retryable: Boolean(retryable) } });

  const account = { email: 'anna@example.nl', name: 'Anna de Vries', tenantId: 'tenant-1' };
  const state = {
    info: Object.assign({ version: '1.4.0', platform: 'windows', dev: false, explorerMenu: true, simulate: false, fatal: null }, scenario.info || {}),
    settings: Object.assign({ explorerMenu: true, closeToTray: true, trayHintShown: false }, scenario.settings || {}),
    status: Object.assign({
      version: '1.4.0', serverUrl: 'https://kavelo.example.nl', serverLocked: false, authMode: 'entra',
      online: true, connectError: null, account: scenario.signedOut ? null : account,
      graph: 'ok', files: 'granted',
      limits: { chunkSize: 4194304, maxFileBytes: 10737418240, maxBoxBytes: 53687091200, maxExpiryDays: 30 },
    }, scenario.status || {}),
    signInAccount: scenario.signInAccount || account,
    boxes: clone(scenario.boxes) || [],
    details: clone(scenario.details) || {},
    jobs: clone(scenario.jobs) || [],
    offers: clone(scenario.offers) || [],
    notices: clone(scenario.notices) || [],
    cleanup: scenario.cleanup || { removed: 0, failed: 0, sharedWithKey: [] },
    pickPaths: scenario.pickPaths || [],
    linkUsed: {},
    quit: false,
    seq: 0,
  };

  const calls = [];
  const fixed = {};   // method -> list of replies, used first to last (the last one stays)
  const holds = {};   // method -> true while answers are held back
  const held = [];    // {method, args, resolve}
  let pendingSignIn = null;
  for (const [method, replies] of Object.entries(scenario.replies || {})) {
    fixed[method] = Array.isArray(replies) ? replies.slice() : [replies];
  }
  for (const method of scenario.hold || []) holds[method] = true;

  function emit(name, data) {
    window.__kavelo.emit(name, clone(data));
  }

  function emitStatus() {
    setTimeout(() => emit('kavelo:status', state.status), 0);
  }

  function newId() {
    state.seq += 1;
    return `00000000-0000-4000-8000-${String(state.seq).padStart(12, '0')}`;
  }

  function boxOf(id) {
    return state.boxes.find((b) => b.id === id);
  }

  function detailOf(id) {
    const box = boxOf(id);
    if (!box) return null;
    if (!state.details[id]) state.details[id] = Object.assign({}, box, { description: '', files: [], readyToShare: false });
    return Object.assign({}, state.details[id], box, {
      description: state.details[id].description,
      files: state.details[id].files,
      readyToShare: state.details[id].readyToShare,
    });
  }

  function baseName(path) {
    return String(path).split(/[\\/]/).filter(Boolean).pop() || '';
  }

  const engine = {
    Info: () => state.info,
    TakeNotices: () => { const n = state.notices; state.notices = []; return n; },
    Settings: () => state.settings,
    Quit: () => { state.quit = true; return null; },
    CancelSignIn: () => {
      if (pendingSignIn) {
        const resolve = pendingSignIn;
        pendingSignIn = null;
        resolve(fail('signin_cancelled', 'Het inloggen is geannuleerd.'));
      }
      return null;
    },
    SaveSettings: (explorerMenu, closeToTray) => {
      state.settings = Object.assign({}, state.settings, { explorerMenu, closeToTray });
      return ok(state.settings);
    },
    PickFiles: () => ok(state.pickPaths),
    OpenPortal: () => ok(),
    SimulateOffer: () => fail('forbidden', 'Dit kan alleen in een ontwikkelbuild.'),
    Status: () => ok(state.status),
    Reconnect: () => ok(state.status),
    SetServer: (url) => { state.status = Object.assign({}, state.status, { serverUrl: url }); return ok(state.status); },
    SignIn: () => {
      if (scenario.signInWaits) {
        return new Promise((resolve) => { pendingSignIn = resolve; });
      }
      state.status = Object.assign({}, state.status, { account: state.signInAccount });
      emitStatus();
      return ok();
    },
    SignInDev: (email) => {
      state.status = Object.assign({}, state.status, { account: { email, name: '', tenantId: 'dev' } });
      emitStatus();
      return ok();
    },
    SignOut: () => {
      state.status = Object.assign({}, state.status, { account: null });
      emitStatus();
      return ok();
    },
    Reauthenticate: () => ok(),
    GrantFiles: () => ok(),
    ListBoxes: () => ok(state.boxes),
    CreateBox: (nb) => {
      const now = new Date().toISOString();
      const box = {
        id: newId(), status: 'open', recipientEmail: nb.recipientEmail, expiresAt: nb.expiresAt,
        createdAt: now, sharedAt: null, fileCount: 0, totalBytes: 0, manifestVersion: 1, key: 'present',
      };
      state.boxes.push(box);
      state.details[box.id] = Object.assign({}, box, { description: nb.description, files: [], readyToShare: false });
      return ok(box);
    },
    OpenBox: (id) => {
      const d = detailOf(id);
      return d ? ok(d) : fail('not_found', 'Dit pakket bestaat niet (meer).');
    },
    SetDescription: (id, text) => {
      if (!detailOf(id)) return fail('not_found', 'Dit pakket bestaat niet (meer).');
      state.details[id].description = text;
      return ok(detailOf(id));
    },
    RemoveFile: (id, fileId) => {
      if (!detailOf(id)) return fail('not_found', 'Dit pakket bestaat niet (meer).');
      state.details[id].files = state.details[id].files.filter((f) => f.fileId !== fileId);
      return ok(detailOf(id));
    },
    DeleteBox: (id) => { state.boxes = state.boxes.filter((b) => b.id !== id); return ok(); },
    CleanupKeys: () => ok(state.cleanup),
    OfferPaths: (origin, paths) => {
      if (origin !== 'drop' && origin !== 'dialog') return fail('invalid_input', 'Onbekende herkomst van de bestanden.');
      const offer = {
        id: newId(), kind: 'local', origin, described: true, receivedAt: new Date().toISOString(),
        items: paths.map((p, index) => ({ index, name: baseName(p), size: 2048, path: p, reject: '' })),
      };
      state.offers.push(offer);
      return ok(offer);
    },
    DescribeOffer: (id) => {
      const offer = state.offers.find((o) => o.id === id);
      if (!offer) return fail('offer_gone', 'Dit aanbod bestaat niet meer.');
      offer.described = true;
      offer.items = offer.items.map((it) => Object.assign({}, it, { size: it.size || 4096, name: it.name || `bestand-${it.index}.pdf` }));
      return ok(offer);
    },
    AcceptOffer: (offerId, boxId) => {
      const offer = state.offers.find((o) => o.id === offerId);
      if (!offer) return fail('offer_gone', 'Dit aanbod bestaat niet meer.');
      if (!boxOf(boxId)) return fail('not_found', 'Dit pakket bestaat niet (meer).');
      state.offers = state.offers.filter((o) => o.id !== offerId);
      const usable = offer.items.filter((i) => !i.reject);
      const skipped = offer.items.filter((i) => i.reject).map((i) => ({ name: i.name, reason: i.reject }));
      setTimeout(() => emit('kavelo:offer.gone', { id: offerId }), 0);
      return ok({ added: usable.length, restarted: 0, skipped, jobs: [] });
    },
    DiscardOffer: (id) => { state.offers = state.offers.filter((o) => o.id !== id); return ok(); },
    Offers: () => ok(state.offers),
    Jobs: () => ok(state.jobs),
    PauseJob: () => ok(),
    ResumeJob: () => ok(),
    RestartJob: (id) => ok(state.jobs.find((j) => j.id === id) || null),
    PauseAll: () => ok(),
    ResumeAll: () => ok(),
    Share: (id) => {
      const box = boxOf(id);
      if (!box) return fail('not_found', 'Dit pakket bestaat niet (meer).');
      box.status = 'shared';
      box.sharedAt = new Date().toISOString();
      return ok(box);
    },
    SendShareMail: (id) => { state.linkUsed[id] = true; return ok(); },
    CopyShareLink: (id) => { state.linkUsed[id] = true; return ok(); },
    ShareLink: (id) => { state.linkUsed[id] = true; return ok(`https://kavelo.example.nl/d/${id}#k=q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJ123`); },
    FinishShare: (id, force) => {
      if (!force && !state.linkUsed[id]) return fail('share_unconfirmed', 'De link is nog niet verstuurd, gekopieerd of getoond.');
      const box = boxOf(id);
      if (box) box.key = 'missing';
      return ok();
    },
    Revoke: (id) => {
      const box = boxOf(id);
      if (!box) return fail('not_found', 'Dit pakket bestaat niet (meer).');
      box.status = 'revoked';
      return ok(box);
    },
  };

  function answer(method, args) {
    if (fixed[method] && fixed[method].length > 0) {
      const list = fixed[method];
      return clone(list.length > 1 ? list.shift() : list[0]);
    }
    const fn = engine[method];
    if (!fn) return fail('internal', 'Er ging iets mis. Probeer het opnieuw.');
    return Promise.resolve(fn.apply(null, args)).then(clone);
  }

  window.__fake = {
    state,
    calls,
    // Fixes the answers of a method: one reply, or several used in turn.
    reply(method, replies) { fixed[method] = Array.isArray(replies) ? replies.slice() : [replies]; },
    unfix(method) { delete fixed[method]; },
    hold(method) { holds[method] = true; },
    // Lets the oldest held call of a method go on (with its normal answer,
    // or the given one).
    release(method, reply) {
      const at = held.findIndex((h) => h.method === method);
      if (at < 0) return false;
      const h = held.splice(at, 1)[0];
      Promise.resolve(reply === undefined ? answer(h.method, h.args) : reply).then(h.resolve);
      return true;
    },
    releaseAll(method) { delete holds[method]; while (window.__fake.release(method)) { /* next */ } },
    heldCount(method) { return held.filter((h) => h.method === method).length; },
    count(method) { return calls.filter((c) => c.method === method).length; },
    argsOf(method) { return calls.filter((c) => c.method === method).map((c) => c.args); },
    emit,
  };

  window.__kavelo = {
    call(method, args) {
      const list = Array.isArray(args) ? clone(args) : [];
      calls.push({ method, args: list });
      return new Promise((resolve) => {
        if (holds[method]) {
          held.push({ method, args: list, resolve });
          return;
        }
        setTimeout(() => { Promise.resolve(answer(method, list)).then(resolve); }, 0);
      });
    },
    emit() { /* replaced by the page once it has connected */ },
  };
})();
