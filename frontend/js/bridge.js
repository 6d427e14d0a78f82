// The one module that knows how the page reaches the Kavelo host.
//
// The host serves its runtime script at RUNTIME_PATH on the page's own
// origin. Loading it must leave this object behind:
//
//   window.__kavelo = {
//     call(method, args) -> Promise
//         method: the service method's name, capitalised ("ListBoxes");
//         args:   an array of JSON values, in the method's argument order.
//         The promise resolves with the method's answer: a Reply
//         {value, error} for most methods, the bare answer for Info,
//         TakeNotices, Settings, Quit and CancelSignIn. The answer may also
//         be handed over as its JSON text. A rejection means the call could
//         not be made at all (window closing, binding missing).
//     emit(name, data)
//         The host calls this for every window event: name is
//         "kavelo:<event type>" or "shell:drop", data the event's record
//         (an object, or its JSON text).
//   }
//
// connect() loads the runtime and then takes over `emit`, so the runtime's
// own emit may be a no-op. Events that arrive before that are not kept; the
// page fetches the current state once it has subscribed.

import { CoreError } from './format.js';

export const RUNTIME_PATH = '/__kavelo/runtime.js';

const NO_ANSWER = 'Kavelo reageert niet. Start de app opnieuw.';
const BAD_ANSWER = 'Onverwacht antwoord van Kavelo.';

let runtime = null;
const listeners = new Map();

function loadScript(doc, src) {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = src;
    script.async = false;
    script.addEventListener('load', () => resolve(), { once: true });
    script.addEventListener('error', () => reject(new Error('runtime ontbreekt')), { once: true });
    doc.head.appendChild(script);
  });
}

function parseMaybe(data) {
  if (typeof data !== 'string') return data;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

function dispatch(name, data) {
  const set = listeners.get(name);
  if (!set) return;
  const record = parseMaybe(data);
  for (const fn of [...set]) {
    try {
      fn(record);
    } catch (err) {
      // One faulty handler must not keep the event from the others.
      console.error('kavelo: event handler failed', name, err);
    }
  }
}

// Loads the host's runtime. Fails when the script is missing or does not
// provide a call function; the page then shows its start failure.
export async function connect(win = globalThis.window, doc = globalThis.document) {
  if (runtime) return;
  if (!win.__kavelo) await loadScript(doc, RUNTIME_PATH);
  const rt = win.__kavelo;
  if (!rt || typeof rt.call !== 'function') throw new Error('runtime zonder call');
  rt.emit = dispatch;
  runtime = rt;
}

// Subscribes to a window event by its full name; gives a function that ends
// the subscription.
export function onEvent(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => listeners.get(name)?.delete(fn);
}

// "drop" is the shell's own event; every other type is an engine event.
export function on(type, fn) {
  return onEvent(type === 'drop' ? 'shell:drop' : `kavelo:${type}`, fn);
}

// Calls a host method and gives its raw answer.
export async function call(method, ...args) {
  let answer;
  try {
    if (!runtime) throw new Error('niet verbonden');
    answer = await runtime.call(method, args);
  } catch {
    // The underlying failure may hold an argument, so it is not passed on.
    throw new CoreError('internal', NO_ANSWER, false);
  }
  return parseMaybe(answer);
}

// Turns a Reply envelope into its value, or throws the error it carries.
export function unwrapReply(answer) {
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer) ||
      !('value' in answer) || !('error' in answer)) {
    throw new CoreError('internal', BAD_ANSWER, false);
  }
  const err = answer.error;
  if (err !== null && err !== undefined) {
    const code = err && typeof err.code === 'string' && err.code ? err.code : 'internal';
    const message = err && typeof err.message === 'string' && err.message
      ? err.message : 'Er ging iets mis. Probeer het opnieuw.';
    throw new CoreError(code, message, Boolean(err && err.retryable));
  }
  return answer.value;
}

async function reply(method, ...args) {
  return unwrapReply(await call(method, ...args));
}

async function none(method, ...args) {
  await reply(method, ...args);
}

const list = (v) => (Array.isArray(v) ? v : []);

// The page's operations, one per service method.
export const bridge = {
  info: () => call('Info'),
  takeNotices: async () => list(await call('TakeNotices')),
  settings: () => call('Settings'),
  saveSettings: (explorerMenu, closeToTray) => reply('SaveSettings', explorerMenu, closeToTray),
  pickFiles: async () => list(await reply('PickFiles')),
  quit: async () => { await call('Quit'); },
  openPortal: () => none('OpenPortal'),
  simulateOffer: (kind) => reply('SimulateOffer', kind),
  status: () => reply('Status'),
  reconnect: () => reply('Reconnect'),
  setServer: (serverUrl) => reply('SetServer', serverUrl),
  signIn: () => none('SignIn'),
  signInDev: (email) => none('SignInDev', email),
  cancelSignIn: async () => { await call('CancelSignIn'); },
  signOut: () => none('SignOut'),
  reauthenticate: () => none('Reauthenticate'),
  grantFiles: () => none('GrantFiles'),
  listBoxes: async () => list(await reply('ListBoxes')),
  createBox: (box) => reply('CreateBox', box),
  openBox: (boxId) => reply('OpenBox', boxId),
  setDescription: (boxId, description) => reply('SetDescription', boxId, description),
  removeFile: (boxId, fileId) => reply('RemoveFile', boxId, fileId),
  deleteBox: (boxId) => none('DeleteBox', boxId),
  cleanupKeys: () => reply('CleanupKeys'),
  offerPaths: (origin, paths) => reply('OfferPaths', origin, paths),
  describeOffer: (offerId) => reply('DescribeOffer', offerId),
  acceptOffer: (offerId, boxId) => reply('AcceptOffer', offerId, boxId),
  discardOffer: (offerId) => none('DiscardOffer', offerId),
  offers: async () => list(await reply('Offers')),
  jobs: async () => list(await reply('Jobs')),
  pauseJob: (jobId) => none('PauseJob', jobId),
  resumeJob: (jobId) => none('ResumeJob', jobId),
  restartJob: (jobId) => reply('RestartJob', jobId),
  pauseAll: () => none('PauseAll'),
  resumeAll: () => none('ResumeAll'),
  share: (boxId) => reply('Share', boxId),
  sendShareMail: (boxId, recipient) => none('SendShareMail', boxId, recipient),
  copyShareLink: (boxId) => none('CopyShareLink', boxId),
  shareLink: (boxId) => reply('ShareLink', boxId),
  finishShare: (boxId, force) => none('FinishShare', boxId, force),
  revoke: (boxId) => reply('Revoke', boxId),
};
