// Drives the recipient's page in headless Chromium.
//
//   node test/download.mjs [--recipient EMAIL --code-log FILE] LINK OUT_DIR
//     saves every file of the box through the page's own "Opslaan" buttons
//     into OUT_DIR;
//   node test/download.mjs [--recipient ...] --expect-error TEXT LINK
//     checks that the page shows an error containing TEXT (a wrong key, a
//     revoked box) and offers nothing to save.
//
// When the page asks for the recipient's check, it is passed as a recipient
// would: EMAIL is typed into the form, the one-time code is read from the
// server's log FILE (where the development server writes it instead of
// mailing it) and typed in. Without --recipient a check fails the run.
// --wrong-code-first types a wrong code before the right one and checks that
// the page says so and still takes the right one.
//
// Either way it fails when the page breaks its promises: the key in any
// address or header it sent, a content-security violation, a script error.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

let args = process.argv.slice(2);
let expectError = null;
let recipient = null;
let codeLog = null;
let wrongFirst = false;
for (;;) {
  if (args[0] === '--wrong-code-first') {
    wrongFirst = true;
    args = args.slice(1);
    continue;
  }
  if (args[0] === '--expect-error') expectError = args[1];
  else if (args[0] === '--recipient') recipient = args[1];
  else if (args[0] === '--code-log') codeLog = args[1];
  else break;
  args = args.slice(2);
}
const [link, outDir] = args;
if (!link || (!outDir && expectError === null) || (recipient === null) !== (codeLog === null)) {
  console.error('usage: node test/download.mjs [--recipient EMAIL --code-log FILE] '
    + '(LINK OUT_DIR | --expect-error TEXT LINK)');
  process.exit(2);
}
const boxId = new URL(link).pathname.replace(/^\/d\//, '');
// A link without a key still gets the check, with a text no request contains.
const key = new URL(link).hash.replace(/^#k=/, '') || '~'.repeat(43);

const problems = [];
// The file whose download the run waits for, for the message of a failed run.
let waitingFor = null;
const shots = process.env.SCREENSHOT_DIR || '';
const shotName = process.env.SCREENSHOT_PREFIX || '';

// The codes the server's log holds for this box, oldest first.
function loggedCodes() {
  let text = '';
  try {
    text = readFileSync(codeLog, 'utf8');
  } catch {
    return [];
  }
  const codes = [];
  // Text lines ("... boxId=ID code=123456") or JSON lines.
  for (const line of text.split('\n')) {
    if (line.startsWith('{')) {
      let rec = {};
      try {
        rec = JSON.parse(line);
      } catch {
        continue;
      }
      if (rec.boxId === boxId && /^\d{6}$/.test(rec.code || '')) codes.push(rec.code);
      continue;
    }
    if (!line.includes(`boxId=${boxId}`)) continue;
    const m = /\bcode=(\d{6})\b/.exec(line);
    if (m) codes.push(m[1]);
  }
  return codes;
}

// Waits until the page either asks for the check, shows the box, or shows
// an error; passes the check when asked.
async function passCheckIfAsked(page) {
  await page.waitForSelector('#address-form:not([hidden]), body[data-ready="true"], #status.error',
    { timeout: 30_000 });
  if (!(await page.locator('#address-form').isVisible())) return;
  if (recipient === null) {
    problems.push('the page asks for the recipient\'s check (give --recipient and --code-log)');
    throw new Error('check asked');
  }
  // Nothing of the box before the check.
  if (await page.locator('#box').isVisible() || await page.locator('.file').count()) {
    problems.push('the page shows the box before the check');
  }
  if (shots) await page.screenshot({ path: path.join(shots, `${shotName}check-address.png`), fullPage: true });
  const before = loggedCodes().length;
  await page.fill('#email', recipient);
  await page.click('#address-form button[type="submit"]');
  await page.waitForSelector('#code-form:not([hidden])', { timeout: 30_000 });
  let code = '';
  for (let i = 0; i < 300 && !code; i++) {
    const codes = loggedCodes();
    if (codes.length > before) code = codes[codes.length - 1];
    else await new Promise((r) => setTimeout(r, 100));
  }
  if (!code) {
    problems.push(`no code for box ${boxId} appeared in ${codeLog}`);
    throw new Error('no code');
  }
  if (shots) await page.screenshot({ path: path.join(shots, `${shotName}check-code.png`), fullPage: true });
  if (wrongFirst) {
    const wrong = code.slice(0, 5) + String((Number(code[5]) + 1) % 10);
    await page.fill('#code', wrong);
    await page.click('#code-form button[type="submit"]');
    await page.waitForSelector('#check-note.error', { timeout: 30_000 });
    const said = await page.locator('#check-note').textContent();
    if (!said.includes('Deze code klopt niet. Je kunt het nog 4 keer proberen.')) {
      problems.push(`after a wrong code the page says "${said}"`);
    }
    if (shots) await page.screenshot({ path: path.join(shots, `${shotName}check-wrong.png`), fullPage: true });
  }
  await page.fill('#code', code);
  await page.click('#code-form button[type="submit"]');
  await page.waitForSelector('#check', { state: 'hidden', timeout: 30_000 });
}

async function saveAll(page) {
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30_000 });
  const buttons = page.locator('button.save');
  const n = await buttons.count();
  const saved = [];
  for (let i = 0; i < n; i++) {
    waitingFor = await page.locator('.file-name').nth(i).textContent();
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), buttons.nth(i).click()]);
    await download.saveAs(path.join(outDir, download.suggestedFilename()));
    saved.push(download.suggestedFilename());
  }
  waitingFor = null;
  const names = await page.locator('.file-name').allTextContents();
  return { saved, names, status: await page.locator('#status').textContent() };
}

async function readError(page) {
  await page.waitForSelector('#status.error', { timeout: 30_000 });
  const status = await page.locator('#status').textContent();
  if (!status.includes(expectError)) problems.push(`the page says "${status}", not "${expectError}"`);
  if (await page.locator('button.save').count()) problems.push('the page offers files to save');
  return { status };
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox'],
});
let page = null;
try {
  const context = await browser.newContext({ acceptDownloads: true, colorScheme: process.env.COLOR_SCHEME || 'light' });
  page = await context.newPage();
  page.on('request', (r) => {
    // A fragment is never sent; everything else of a request is.
    const u = new URL(r.url());
    u.hash = '';
    if (u.href.includes(key)) problems.push(`key in the address of a request: ${u.pathname}`);
    for (const [name, value] of Object.entries(r.headers())) {
      if (value.includes(key)) problems.push(`key in the header ${name} of a request`);
    }
    // Nor with the address or the code of the check.
    if ((r.postData() || '').includes(key)) problems.push(`key in the body of a request: ${u.pathname}`);
  });
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // A refused box answers 404 or 410, and a wrong code 403, which
    // Chromium logs; that is the error the page is expected to show.
    if ((expectError !== null || wrongFirst) && m.text().startsWith('Failed to load resource')) return;
    problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));

  await page.goto(link);
  await passCheckIfAsked(page);
  const result = expectError === null ? await saveAll(page) : await readError(page);
  console.log(JSON.stringify(result));
  // For a look at the page: SCREENSHOT_DIR=/tmp/shots (SCREENSHOT_PREFIX
  // before every name, COLOR_SCHEME=dark for the dark one).
  if (shots) {
    const name = expectError === null ? 'saved' : expectError.replace(/[^a-z]+/gi, '-').toLowerCase();
    await page.screenshot({ path: path.join(shots, `${shotName}${name}.png`), fullPage: true });
  }
} catch (err) {
  if (!problems.length) problems.push(`the run failed: ${err.message}`);
  // What the page showed when the run gave up: which file it waited for and
  // the status line (rate, progress, or an error).
  if (waitingFor !== null) problems.push(`waiting for the download of "${waitingFor}"`);
  const status = await page?.locator('#status').textContent({ timeout: 2_000 }).catch(() => null);
  if (status) problems.push(`the page's status: ${status}`);
  const rows = await page?.locator('.file').allInnerTexts().catch(() => null);
  if (rows?.length) problems.push(`the page's files: ${rows.map((r) => r.replace(/\s+/g, ' ')).join(' | ')}`);
} finally {
  await browser.close();
}
if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
