// The program's main job through its real window, driven by WebKitWebDriver:
// sign in with an e-mail address, make a box on the new-box screen, hand the
// program a file at its start, put it in that box through the offer dialog,
// wait for the upload, share the box, read the link from the share dialog,
// and check on the box server that the box is shared and that the link
// gives back the very same file. Last, start it again with the box server
// stopped: the window shows the queue and the offline banner, not the
// sign-in screen, and the boxes once the server is back.
//   node mainjob.mjs DRIVER_URL BINARY SERVER_ORIGIN WORK_DIR [SHOT_DIR]
// The program's data directory is the one of the environment (e2e.sh sets
// XDG_CONFIG_HOME). Exits 0 when every check passed; prints one line per
// check, and on a failure saves a screenshot of the window in SHOT_DIR.
//
// Two automation sessions on the same data directory: under automation the
// program is not single-instance, so a second start cannot hand it a file,
// and a file given at the start is offered at once, in a modal dialog, before
// anything else can be done. So the first session signs in and makes the
// box; the second one starts with the file (and finds the sign-in kept).
import { createHash, randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriverError, automatedPrograms, checker, sleep, webDriver } from './wd.mjs';

// SERVER_LOG: the box server's log, where it writes the recipient's one-time
// code instead of mailing it.
const [driver, binary, origin, work, shotDir, serverLog] = process.argv.slice(2);
if (!driver || !binary || !origin || !work) {
  console.error('usage: node mainjob.mjs DRIVER_URL BINARY SERVER_ORIGIN WORK_DIR [SHOT_DIR [SERVER_LOG]]');
  process.exit(2);
}
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const USER = 'ann@example.org';
const RECIPIENT = 'bob@example.net';
const FILE_NAME = 'jaarverslag.bin';
// Three chunks: two whole ones and a short last one.
const FILE_BYTES = 2 * 4 * 1024 * 1024 + 123457;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const wd = webDriver(driver);
const { check, failed } = checker();

// One automation session: the program started with ARGS.
class Session {
  static async start(args) {
    const s = await wd('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'kavelo-desktop',
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    });
    return new Session(s.sessionId);
  }

  constructor(id) {
    this.id = id;
  }

  call(method, url, body) {
    return wd(method, `/session/${this.id}${url}`, body);
  }

  // The elements that match an XPath now (none is not an error).
  async all(xpath) {
    const found = await this.call('POST', '/elements', { using: 'xpath', value: xpath });
    return found.map((e) => e[ELEMENT]);
  }

  text(el) { return this.call('GET', `/element/${el}/text`); }
  property(el, name) { return this.call('GET', `/element/${el}/property/${name}`); }
  enabled(el) { return this.call('GET', `/element/${el}/enabled`); }
  click(el) { return this.call('POST', `/element/${el}/click`, {}); }
  type(el, text) { return this.call('POST', `/element/${el}/value`, { text }); }
  clear(el) { return this.call('POST', `/element/${el}/clear`, {}); }

  // Waits until an element matching the XPath exists and satisfies `ok`;
  // returns it. The page redraws while we look, so a vanished element is
  // only a reason to look again.
  async waitFor(what, xpath, { seconds = 60, ok = async () => true } = {}) {
    const deadline = Date.now() + seconds * 1000;
    let last = '';
    for (;;) {
      try {
        for (const el of await this.all(xpath)) {
          if (await ok(el)) return el;
        }
      } catch (err) {
        if (!(err instanceof WebDriverError) || !/stale|no such element/.test(err.code || '')) throw err;
        last = err.message;
      }
      if (Date.now() > deadline) {
        throw new Error(`${what}: not there after ${seconds} s${last ? ' (' + last + ')' : ''}; ` +
                        `the window shows: ${JSON.stringify(await this.visibleText()).slice(0, 600)}`);
      }
      await sleep(250);
    }
  }

  async waitEnabled(what, xpath, seconds) {
    return this.waitFor(what, xpath, { seconds, ok: (el) => this.enabled(el) });
  }

  // Finds an element as waitFor does and clicks it. The page may redraw
  // between finding and clicking; a click on an element that is gone by
  // then is not an error, only a reason to find it again.
  async clickWhen(what, xpath, opts = {}) {
    const seconds = opts.seconds ?? 60;
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const el = await this.waitFor(what, xpath, { ...opts, seconds });
      try {
        await this.click(el);
        return;
      } catch (err) {
        if (!(err instanceof WebDriverError) || !/stale/.test(err.code || '') || Date.now() > deadline) throw err;
      }
      await sleep(100);
    }
  }

  // Clicks the first enabled button with exactly this label under SCOPE.
  async press(label, scope = '//main', seconds = 30) {
    await this.clickWhen(`button "${label}"`,
      `${scope}//button[normalize-space()=${xpathString(label)}]`,
      { seconds, ok: (el) => this.enabled(el) });
  }

  async visibleText() {
    try {
      return await this.call('POST', '/execute/sync', {
        script: `const d = document.querySelector('dialog[open]');
          return (d ? '[dialoog] ' + d.innerText + ' [pagina] ' : '') + document.body.innerText;`,
        args: [],
      });
    } catch (err) {
      return `(unreadable: ${err.message})`;
    }
  }

  async screenshot(name) {
    if (!shotDir) return;
    try {
      const png = await this.call('GET', '/screenshot');
      mkdirSync(shotDir, { recursive: true });
      writeFileSync(path.join(shotDir, name), Buffer.from(png, 'base64'));
      console.log(`     screenshot ${path.join(shotDir, name)}`);
    } catch (err) {
      console.log(`     no screenshot: ${err.message}`);
    }
  }

  // Ends the session; the program quits with it. Waits until it has really
  // ended: the next session's program needs the data directory's lock.
  async end() {
    await this.call('DELETE', '').catch(() => {});
    const deadline = Date.now() + 60_000;
    while (automatedPrograms(binary).length > 0) {
      if (Date.now() > deadline) {
        check('programma eindigt met de sessie', false, `still running: ${automatedPrograms(binary).join(' ')}`);
        return;
      }
      await sleep(200);
    }
  }
}


function xpathString(s) {
  if (!s.includes("'")) return `'${s}'`;
  return `concat('${s.split("'").join(`', "'", '`)}')`;
}

const DIALOG = (title) => `//dialog[@open][.//h2[normalize-space()=${xpathString(title)}]]`;
const H1 = (text) => `//main//h1[normalize-space()=${xpathString(text)}]`;

// Runs the steps of one session; a thrown error fails the rest of them.
async function inSession(name, args, steps) {
  let s;
  try {
    s = await Session.start(args);
  } catch (err) {
    check(`${name}: sessie`, false, err.message);
    return false;
  }
  try {
    await steps(s);
    return true;
  } catch (err) {
    check(name, false, err.message);
    await s.screenshot(`mainjob-${name.replace(/[^a-z]+/gi, '-')}.png`);
    return false;
  } finally {
    await s.end();
  }
}

function run(cmd, args, seconds) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, out }); });
  });
}

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

// The recipient's check over HTTP, as the page makes it: the address, the
// code from the server's log, and the session cookie of the answer ('' when
// it failed; the check after it says so).
async function passCheck(boxPath, boxId) {
  const codes = () => readFileSync(serverLog, 'utf8').split('\n')
    .filter((l) => l.includes(`boxId=${boxId}`))
    .map((l) => (/\bcode=(\d{6})\b/.exec(l) || [])[1])
    .filter(Boolean);
  const before = codes().length;
  const post = (p, body) => fetch(`${boxPath}/check/${p}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  const asked = await post('code', { email: RECIPIENT });
  const { challenge } = await asked.json().catch(() => ({}));
  let code = '';
  for (let i = 0; i < 100 && !code; i++) {
    const all = codes();
    if (all.length > before) code = all[all.length - 1];
    else await sleep(100);
  }
  check('code voor de ontvanger in het log van de server', asked.status === 200 && code !== '', `${asked.status}`);
  const verified = await post('verify', { challenge, code });
  const set = verified.headers.get('set-cookie') || '';
  check('code geeft toegang', verified.status === 200 && set.includes('HttpOnly'), `${verified.status}`);
  return set.split(';')[0];
}

// ---- the file the program is handed ----
mkdirSync(work, { recursive: true });
const filePath = path.join(work, FILE_NAME);
const content = randomBytes(FILE_BYTES);
writeFileSync(filePath, content);
const fileHash = sha256(content);

// ---- first session: sign in, a new box ----
const firstOk = await inSession('inloggen en pakket', [], async (s) => {
  const email = await s.waitFor('the sign-in field', `//main//form//input[@type='email']`, { seconds: 90 });
  await s.type(email, USER);
  await s.press('Inloggen');
  await s.waitFor('the overview', H1('Mijn pakketten'), { seconds: 60 });
  check('ingelogd', true, USER);

  await s.press('Nieuw pakket');
  await s.waitFor('the new-box screen', H1('Nieuw pakket'));
  await s.type(await s.waitFor('the recipient field', `//main//input[@name='recipient']`), RECIPIENT);
  await s.type(await s.waitFor('the description field', `//main//textarea[@name='description']`),
    'Proef van de hele keten');
  await s.press('Pakket aanmaken');
  await s.waitFor('the new box', H1(`Pakket voor ${RECIPIENT}`), { seconds: 60 });
  await s.waitFor('the empty box', `//main//p[normalize-space()='Dit pakket is nog leeg.']`);
  check('pakket aangemaakt', true, RECIPIENT);
});

// ---- second session: the file at the start, upload, share ----
let link = '';
const secondOk = firstOk && await inSession('bestand en delen', [filePath], async (s) => {
  const offer = DIALOG('Bestanden aangeboden');
  await s.waitFor('the offer dialog', offer, { seconds: 90 });
  await s.press('Doorgaan', offer);
  await s.clickWhen('the box in the offer dialog',
    `${offer}//label[starts-with(normalize-space(), ${xpathString(RECIPIENT + ' ·')})]`, { seconds: 60 });
  const radio = await s.waitFor('the chosen box', `${offer}//input[@type='radio']`,
    { ok: async (el) => (await s.property(el, 'checked')) === true });
  check('pakket gekozen', Boolean(radio));
  await s.press('1 bestand toevoegen', offer);

  await s.waitFor('the box screen', H1(`Pakket voor ${RECIPIENT}`), { seconds: 60 });
  await s.waitFor('the file in the box', `//main//li[contains(@class,'file-row')]//p[normalize-space()=${xpathString(FILE_NAME)}]`,
    { seconds: 60 });
  check('bestand toegevoegd', true, FILE_NAME);

  // The upload is done when the file says so and the box can be shared.
  await s.waitFor('the finished upload',
    `//main//li[contains(@class,'file-row')][.//p[normalize-space()=${xpathString(FILE_NAME)}]]//p[contains(@class,'row-status')][normalize-space()='Klaar']`,
    { seconds: 180 });
  await s.waitEnabled('"Delen" enabled', `//main//button[normalize-space()='Delen']`, 120);
  check('upload klaar', true);

  await s.press('Delen');
  const confirm = DIALOG('Pakket delen?');
  await s.waitFor('the share question', confirm);
  await s.press('Delen', confirm);

  const shared = DIALOG('Het pakket is gedeeld');
  await s.waitFor('the share dialog', shared, { seconds: 60 });
  await s.press('Link tonen', shared);
  const field = await s.waitFor('the link', `${shared}//input[contains(@class,'link-field')]`,
    { seconds: 30, ok: async (el) => String(await s.property(el, 'value')).startsWith('http') });
  link = String(await s.property(field, 'value'));
  check('link getoond', /\/d\/[^/#]+#k=/.test(link), link.replace(/#.*/, '#…'));

  await s.press('Klaar', shared);
  await s.waitFor('the share dialog closing', '//main', {
    ok: async () => (await s.all(shared)).length === 0,
  });
  await s.waitFor('the shared box', `//main//span[contains(@class,'badge-shared')]`, { seconds: 30 });
  // "Klaar" took the box key out of the key store: no unfinished share.
  const unfinished = await s.all(`//main//button[normalize-space()='Link tonen en afronden']`);
  check('pakket gedeeld in het venster', unfinished.length === 0,
    unfinished.length ? 'the box screen still says the share is unfinished' : '');
  // With the key gone the names cannot be shown, but the box is not empty:
  // the screen gives the server's own count and says why the names are gone.
  const sealedText = await s.waitFor('the sealed box explanation',
    `//main//*[contains(text(), 'Kavelo bewaart de sleutel niet meer')]`, { seconds: 10 });
  const mainText = String(await s.property(await s.waitFor('the box screen', '//main'), 'innerText'));
  check('gedeeld pakket toont wat de server telt',
    Boolean(sealedText) && mainText.includes('1 bestand,') && !/\b0 bestanden\b/.test(mainText),
    mainText.split('\n').filter((l) => /bestand/.test(l)).join(' | '));
});

// ---- the box server's side ----
if (secondOk && link) {
  const url = new URL(link);
  const boxId = url.pathname.replace(/^\/d\//, '');
  check('link naar deze server', url.origin === origin, url.origin);
  const boxPath = `${origin}/recipient/v1/boxes/${encodeURIComponent(boxId)}`;
  const closed = await fetch(boxPath);
  check('zonder code ziet niemand het pakket', closed.status === 401, `${closed.status}`);
  const cookie = serverLog ? await passCheck(boxPath, boxId) : '';
  const res = await fetch(boxPath, { headers: cookie ? { Cookie: cookie } : {} });
  const body = await res.json().catch(() => ({}));
  const files = Array.isArray(body.files) ? body.files : [];
  check('ontvanger ziet het pakket', res.status === 200 && body.id === boxId && files.length === 1,
    `${res.status} ${JSON.stringify(body).slice(0, 200)}`);

  // The recipient's page in Chromium, with the key from the link.
  if (process.env.KAVELO_E2E_NO_DOWNLOAD) {
    console.log('     download skipped (KAVELO_E2E_NO_DOWNLOAD)');
  } else {
    const out = path.join(work, 'download');
    mkdirSync(out, { recursive: true });
    const page = path.join(ROOT, 'devserver/page');
    const checkArgs = serverLog ? ['--recipient', RECIPIENT, '--code-log', serverLog] : [];
    const r = await run('node', [path.join(page, 'test/download.mjs'), ...checkArgs, link, out], 180);
    let got = '';
    try { got = sha256(readFileSync(path.join(out, FILE_NAME))); } catch { /* checked below */ }
    check('download via de link', r.code === 0 && got === fileHash,
      r.code !== 0 ? `exit ${r.code}: ${r.out.trim().slice(-600)}` : `sha256 ${got.slice(0, 16)}…`);
  }
}

// ---- third session: started with the sign-in kept while the server is down ----
// e2e.sh names the box server it started; this script stops it, and starts
// its own on the same address and data once the window shows the offline
// state.
const serverPid = Number(process.env.KAVELO_E2E_SERVER_PID || 0);
const devserver = process.env.KAVELO_E2E_DEVSERVER || '';
const serverData = process.env.KAVELO_E2E_SERVER_DATA || '';
let thirdOk = true;
if (secondOk && serverPid && devserver && serverData) {
  process.kill(serverPid, 'SIGTERM');
  const answers = () => fetch(`${origin}/api/v1/config`).then(() => true, () => false);
  for (let i = 0; i < 100 && await answers(); i++) await sleep(100);
  check('box server gestopt', !(await answers()));
  let server = null;
  thirdOk = await inSession('offline gestart', [], async (s) => {
    await s.waitFor('the queue while the server is down', H1('Wachtrij'), { seconds: 90 });
    await s.waitFor('the offline banner',
      `//*[@id='banner']//p[starts-with(normalize-space(), 'Geen verbinding met de server')]`, { seconds: 30 });
    check('offline gestart: wachtrij en melding, niet het inlogscherm', (await s.all(H1('Inloggen'))).length === 0);
    await s.screenshot('offline-start.png');
    server = spawn(devserver, ['--data', serverData, '--listen', new URL(origin).host], { stdio: 'ignore' });
    await s.waitFor('the boxes once the server answers',
      `//main//li[contains(@class,'box-card')]//button[normalize-space()=${xpathString(RECIPIENT)}]`, { seconds: 60 });
    check('server terug: ingelogd, pakketten getoond', (await s.all(H1('Mijn pakketten'))).length === 1);
  });
  if (server) server.kill('SIGTERM');
}

process.exit(failed() || !firstOk || !secondOk || !thirdOk ? 1 : 0);
