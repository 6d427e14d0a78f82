// The whole program uploading, driven through its real window by
// WebKitWebDriver, against the baseline of plain curl to the same storage:
// one session signs in (development sign-in) and makes a box; then, round
// after round, a session starts the program with the file, puts it in that
// box through the offer dialog and waits until the program's log says the
// upload is done, and curl puts the same sealed bytes with 3 requests in
// parallel (queue_bench --curl). The best round of each side counts.
//
//   node app_upload.mjs DRIVER_URL BINARY ORIGIN MODE ROUNDS QUEUE_BENCH FILE LOG
//
// prints the figures app_MODE_upload (MB/s), app_curl_MODE_upload,
// app_MODE_vs_curl (ratio), app_MODE_peak_rss and app_MODE_webview_peak_rss
// (MiB, the program's own process and its web process, the highest of the
// rounds). LOG is the program's file log. Under automation the program is
// not single-instance, so the file comes with the session's start, as the
// end-to-end test does it; the time runs from the click that accepts the
// offer to the log's "upload afgerond" (both to the millisecond).
import { spawnSync } from 'node:child_process';
import { existsSync, linkSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { WebDriverError, automatedPrograms, sleep, webDriver } from '../scripts/e2e/wd.mjs';

const [driver, binary, origin, mode, roundsText, queueBench, file, log] = process.argv.slice(2);
if (!log) {
  console.error('usage: node app_upload.mjs DRIVER_URL BINARY ORIGIN MODE ROUNDS QUEUE_BENCH FILE LOG');
  process.exit(2);
}
const rounds = Number(roundsText);
const USER = 'bench@example.org';
const RECIPIENT = 'bob@example.net';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const CHUNK = 4 * 1024 * 1024;
const wd = webDriver(driver);

const xpathString = (s) => `'${s.replace(/'/g, '')}'`;
const DIALOG = (title) => `//dialog[@open][.//h2[normalize-space()=${xpathString(title)}]]`;
const H1 = (text) => `//main//h1[normalize-space()=${xpathString(text)}]`;
const button = (label, scope = '//main') => `${scope}//button[normalize-space()=${xpathString(label)}]`;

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
  constructor(id) { this.id = id; }
  call(method, url, body) { return wd(method, `/session/${this.id}${url}`, body); }
  async all(xpath) {
    return (await this.call('POST', '/elements', { using: 'xpath', value: xpath })).map((e) => e[ELEMENT]);
  }
  // The first element matching the XPath that is enabled, waiting for it.
  async find(what, xpath, seconds = 90) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      try {
        for (const el of await this.all(xpath)) {
          if (await this.call('GET', `/element/${el}/enabled`)) return el;
        }
      } catch (err) {
        if (!(err instanceof WebDriverError)) throw err;
      }
      if (Date.now() > deadline) throw new Error(`${what}: not there after ${seconds} s`);
      await sleep(100);
    }
  }
  async click(what, xpath) {
    for (let i = 0; ; i++) {
      const el = await this.find(what, xpath);
      try {
        return await this.call('POST', `/element/${el}/click`, {});
      } catch (err) {
        // The page redrew between finding and clicking.
        if (!(err instanceof WebDriverError) || !/stale/.test(err.code || '') || i > 20) throw err;
      }
    }
  }
  async type(what, xpath, text) {
    await this.call('POST', `/element/${await this.find(what, xpath)}/value`, { text });
  }
  // Ends the session, and with it the program; waits until it has ended,
  // since the next one needs the data directory's lock.
  async end() {
    await this.call('DELETE', '').catch(() => {});
    const deadline = Date.now() + 60_000;
    while (automatedPrograms(binary).length > 0 && Date.now() < deadline) await sleep(100);
  }
}


// Peak resident memory (VmHWM) of a process, in MiB.
function peakMiB(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// The web processes that the program started: with the sandbox they are
// children of bubblewrap, so every descendant is looked at.
function webProcesses(root) {
  const parent = new Map(), comm = new Map();
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      comm.set(pid, readFileSync(`/proc/${pid}/comm`, 'utf8').trim());
    } catch {
      // Gone while we looked.
    }
  }
  const descends = (pid) => {
    for (let p = pid, i = 0; p && p !== '1' && i < 64; p = parent.get(p), i++) if (parent.get(p) === root) return true;
    return false;
  };
  return [...comm.keys()].filter((pid) => comm.get(pid).startsWith('WebKitWebProces') && descends(pid));
}

// The times (ms since 1970) of the log's "upload afgerond" lines.
function doneTimes() {
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter((l) => l.includes('"upload afgerond"'))
    .map((l) => Date.parse(JSON.parse(l).time));
}

// ---- sign in and make the box ----
{
  const s = await Session.start([]);
  try {
    await s.type('the sign-in field', `//main//form//input[@type='email']`, USER);
    await s.click('"Inloggen"', button('Inloggen'));
    await s.find('the overview', H1('Mijn pakketten'));
    await s.click('"Nieuw pakket"', button('Nieuw pakket'));
    await s.type('the recipient field', `//main//input[@name='recipient']`, RECIPIENT);
    await s.type('the description field', `//main//textarea[@name='description']`, 'Meting');
    await s.click('"Pakket aanmaken"', button('Pakket aanmaken'));
    await s.find('the new box', H1(`Pakket voor ${RECIPIENT}`));
  } finally {
    await s.end();
  }
}

// ---- rounds: the program, then curl ----
const size = statSync(file).size;
const sealed = size + 16 * Math.max(1, Math.ceil(size / CHUNK));
const made = spawnSync(queueBench, ['--box', origin], { stdio: ['ignore', 'inherit', 'inherit'] });
if (made.status !== 0) throw new Error('queue_bench --box failed');
let bestApp = Infinity, bestCurl = Infinity, rss = 0, webRss = 0;
for (let round = 0; round < rounds; round++) {
  // A name of its own each round: the box already holds the earlier ones.
  const copy = path.join(path.dirname(file), `ronde-${round + 1}-${path.basename(file)}`);
  linkSync(file, copy);
  const before = doneTimes().length;
  const s = await Session.start([copy]);
  let secs;
  try {
    const offer = DIALOG('Bestanden aangeboden');
    await s.click('"Doorgaan"', button('Doorgaan', offer));
    await s.click('the box', `${offer}//label[starts-with(normalize-space(), ${xpathString(RECIPIENT + ' ·')})]`);
    const add = await s.find('"1 bestand toevoegen"', button('1 bestand toevoegen', offer));
    const t0 = Date.now();
    await s.call('POST', `/element/${add}/click`, {});
    const deadline = Date.now() + 600_000;
    while (doneTimes().length <= before) {
      if (Date.now() > deadline) throw new Error('the upload did not end within 10 minutes');
      await sleep(20);
    }
    secs = (doneTimes()[before] - t0) / 1000;
    for (const pid of automatedPrograms(binary)) {
      rss = Math.max(rss, peakMiB(pid));
      for (const w of webProcesses(pid)) webRss = Math.max(webRss, peakMiB(w));
    }
  } finally {
    await s.end();
  }
  const curl = spawnSync(queueBench, [`--size=${size}`, '--curl', origin, mode], { encoding: 'utf8' });
  if (curl.status !== 0) throw new Error(`queue_bench --curl failed: ${curl.stderr}`);
  const curlSecs = Number(curl.stdout.trim().split('\n').pop().split(' ')[0]);
  console.error(`app_upload: ${mode} round ${round + 1}: the program ${secs.toFixed(2)} s, curl ${curlSecs.toFixed(2)} s`);
  bestApp = Math.min(bestApp, secs);
  bestCurl = Math.min(bestCurl, curlSecs);
}
const rate = (secs) => sealed / secs / 1e6;
console.log(`bench: app_${mode}_upload: ${rate(bestApp).toFixed(3)} MB/s`);
console.log(`bench: app_curl_${mode}_upload: ${rate(bestCurl).toFixed(3)} MB/s`);
console.log(`bench: app_${mode}_vs_curl: ${(bestCurl / bestApp).toFixed(3)} ratio`);
console.log(`bench: app_${mode}_peak_rss: ${rss.toFixed(1)} MiB`);
console.log(`bench: app_${mode}_webview_peak_rss: ${webRss.toFixed(1)} MiB`);
