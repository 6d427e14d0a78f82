// Headless Chromium driven over its DevTools pipe with only the commands a
// memory measurement needs: open a page, run a script in it, accept its
// downloads. Playwright enables the Network domain in every page and worker
// it attaches to, and with it the browser keeps each response body for the
// inspector, up to 200 MB per page and per worker; a page that fetches a
// gigabyte in workers then looks hundreds of megabytes larger than it is in
// a browser without a debugger. Here no Network domain is ever enabled.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const ARGS = [
  '--headless', '--no-sandbox', '--remote-debugging-pipe', '--no-first-run', '--no-default-browser-check',
  '--disable-background-networking', '--disable-component-update', '--disable-default-apps',
  '--disable-dev-shm-usage', '--disable-renderer-backgrounding', '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows', '--disable-breakpad', '--disable-extensions', '--password-store=basic',
];

// Messages on the pipe are JSON texts, each ended by a NUL byte.
function connect(toBrowser, fromBrowser) {
  let nextId = 1;
  const waiting = new Map();  // id -> {resolve, reject}
  const listeners = new Set();
  let pending = '';
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (text) => {
    const parts = (pending + text).split('\0');
    pending = parts.pop();
    for (const part of parts) {
      const m = JSON.parse(part);
      if (m.id !== undefined) {
        const w = waiting.get(m.id);
        waiting.delete(m.id);
        if (m.error) w?.reject(new Error(`${m.error.message} (${m.error.code})`));
        else w?.resolve(m.result);
      } else {
        for (const l of listeners) l(m);
      }
    }
  });
  return {
    send(method, params = {}, sessionId = undefined) {
      const id = nextId++;
      toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
    },
    // listener(message) for every event; returns a function that removes it.
    listen(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// `promise`, or a failure when it has not settled within `ms`.
async function within(promise, ms, what) {
  let timer;
  try {
    return await Promise.race([promise,
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} did not happen within ${ms} ms`)), ms); })]);
  } finally {
    clearTimeout(timer);
  }
}

export async function launchBare() {
  const profile = mkdtempSync(path.join(tmpdir(), 'kavelo-bare-'));
  const downloads = path.join(profile, 'downloads');
  const child = spawn(process.env.CHROMIUM || '/usr/bin/chromium',
    [...ARGS, `--user-data-dir=${path.join(profile, 'profile')}`, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log = (log + d).slice(-4000); });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const cdp = connect(child.stdio[3], child.stdio[4]);
  await Promise.race([cdp.send('Browser.getVersion'), exited.then(() => { throw new Error(`chromium ended: ${log}`); })]);

  // A page in a browser context of its own, which close() ends.
  async function open(url, { ready = 'body[data-ready="true"]' } = {}) {
    const { browserContextId } = await cdp.send('Target.createBrowserContext', { disposeOnDetach: true });
    await cdp.send('Browser.setDownloadBehavior',
      { behavior: 'allowAndName', browserContextId, downloadPath: downloads, eventsEnabled: true });
    const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank', browserContextId });
    const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
    const send = (method, params) => cdp.send(method, params, sessionId);
    const problems = [];
    const unlisten = cdp.listen((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.exceptionThrown') problems.push(`page error: ${m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text}`);
      if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error') {
        problems.push(`console: ${m.params.args.map((a) => a.value ?? a.description).join(' ')}`);
      }
    });
    await send('Runtime.enable');
    // As in the page tests: without the File System Access API, the download worker is the road.
    await send('Page.addScriptToEvaluateOnNewDocument', {
      source: 'delete window.showSaveFilePicker; delete window.showOpenFilePicker; delete window.showDirectoryPicker;',
    });
    await send('Page.navigate', { url });

    // The value of `fn(arg)` in the page; fn is a function's source, awaited.
    async function evaluate(fn, arg) {
      const r = await send('Runtime.evaluate',
        { expression: `(${fn})(${JSON.stringify(arg)})`, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || r.exceptionDetails.text);
      return r.result.value;
    }

    async function waitFor(fn, arg, ms, what) {
      const deadline = Date.now() + ms;
      for (;;) {
        if (await evaluate(fn, arg).catch(() => false)) return;
        if (Date.now() > deadline) throw new Error(`${what} did not happen within ${ms} ms`);
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    await waitFor((sel) => Boolean(document.querySelector(sel)), ready, 30_000, 'the page being ready');

    // Clicks the button and waits for the download it starts to end, as
    // browser.mjs's download(): {name, failure, path, state}.
    async function download(button, state, timeout = 600_000) {
      let guid = null;
      let name = '';
      let stop;
      const ended = new Promise((resolve) => {
        stop = cdp.listen((m) => {
          if (m.method === 'Browser.downloadWillBegin' && m.params.frameId && guid === null) {
            guid = m.params.guid;
            name = m.params.suggestedFilename;
          }
          if (m.method === 'Browser.downloadProgress' && m.params.guid === guid && m.params.state !== 'inProgress') {
            resolve(m.params.state);
          }
        });
      });
      let outcome;
      try {
        await evaluate((sel) => document.querySelector(sel).click(), button);
        outcome = await within(ended, timeout, 'the download\'s end');
      } finally {
        stop();
      }
      await waitFor((sel) => {
        const e = document.querySelector(sel);
        return e?.textContent === 'Opgeslagen.' || e?.classList.contains('error');
      }, state, 30_000, 'the page telling how the download ended');
      const failure = outcome === 'completed' ? null : outcome;
      return {
        name,
        failure,
        path: failure ? null : path.join(downloads, guid),
        state: await evaluate((sel) => document.querySelector(sel).textContent, state),
      };
    }

    return {
      evaluate,
      download,
      problems,
      async close() {
        unlisten();
        await cdp.send('Target.disposeBrowserContext', { browserContextId });
      },
    };
  }

  return {
    open,
    async close() {
      await cdp.send('Browser.close').catch(() => {});
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill('SIGKILL');
      child.stdio[3].destroy();
      child.stdio[4].destroy();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
