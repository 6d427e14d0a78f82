// Drives the real program through WebKitWebDriver (W3C WebDriver over HTTP,
// no packages needed) and checks that the page is up and reaches the host:
//   node webdriver.mjs DRIVER_URL BINARY
// Exits 0 when every check passed; prints one line per check.
import { checker, sleep, webDriver } from './wd.mjs';

const [driver, binary] = process.argv.slice(2);
const NOTICE = 'Kavelo kon niet openen wat werd aangeboden.';
const wd = webDriver(driver);
const { check, failed } = checker();

const session = await wd('POST', '/session', {
  capabilities: {
    alwaysMatch: {
      browserName: 'kavelo-desktop',
      'webkitgtk:browserOptions': { binary, args: ['--automation', 'vidiror:x', 'brief.txt'] },
    },
  },
});
const sid = session.sessionId;
const run = (script, args = []) => wd('POST', `/session/${sid}/execute/async`, { script, args });

try {
  check('adres', (await wd('GET', `/session/${sid}/url`)) === 'kavelo://app/');

  // WebDriver's scripts run in a world of their own, without the page's
  // runtime; what the page does with the host shows in its document. The
  // start's link beside a path (which no launch may hold) comes back as a
  // notice: launch handling, the held notices and the page's calls all
  // worked. (A relative path alone is no longer refused: it is resolved
  // against the start's own directory.)
  let notices = '';
  for (let i = 0; i < 40 && !notices.includes(NOTICE); i++) {
    notices = await run(`arguments[0](document.querySelector('#notices').innerText)`);
    if (!notices.includes(NOTICE)) await sleep(250);
  }
  check('melding van de start', notices.includes(NOTICE), JSON.stringify(notices).slice(0, 200));

  // The security headers on a real response of the page's scheme.
  const headers = JSON.parse(await run(`const done = arguments[0];
    fetch('/style.css').then((r) => done(JSON.stringify({
      status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
      nosniff: r.headers.get('x-content-type-options'), referrer: r.headers.get('referrer-policy'),
      cache: r.headers.get('cache-control') })), (e) => done(JSON.stringify({ error: String(e) })));`));
  check('beveiligingskoppen', headers.status === 200 && headers.type === 'text/css; charset=utf-8' &&
        headers.csp && headers.csp.includes("frame-ancestors 'none'") && headers.nosniff === 'nosniff' &&
        headers.referrer === 'no-referrer' && headers.cache === 'no-store', JSON.stringify(headers));
  const missing = await run(`fetch('/niet-er.js').then((r) => arguments[0](r.status))`);
  check('onbekend bestand', missing === 404, String(missing));

  // The page has left its loading text.
  const text = await run(`arguments[0](document.querySelector('main').innerText)`);
  check('pagina getoond', typeof text === 'string' && text.trim() !== '' && !text.includes('Laden'),
        JSON.stringify(text).slice(0, 200));
} finally {
  await wd('DELETE', `/session/${sid}`).catch(() => {});
}
process.exit(failed() ? 1 : 0);
