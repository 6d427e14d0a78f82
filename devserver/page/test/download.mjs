// Drives the recipient's page in headless Chromium.
//
//   node test/download.mjs LINK OUT_DIR
//     saves every file of the box through the page's own "Opslaan" buttons
//     into OUT_DIR;
//   node test/download.mjs --expect-error TEXT LINK
//     checks that the page shows an error containing TEXT (a wrong key, a
//     revoked box) and offers nothing to save.
//
// Either way it fails when the page breaks its promises: the key in any
// address or header it sent, a content-security violation, a script error.
import path from 'node:path';
import { chromium } from 'playwright-core';

let args = process.argv.slice(2);
let expectError = null;
if (args[0] === '--expect-error') {
  expectError = args[1];
  args = args.slice(2);
}
const [link, outDir] = args;
if (!link || (!outDir && expectError === null)) {
  console.error('usage: node test/download.mjs LINK OUT_DIR | --expect-error TEXT LINK');
  process.exit(2);
}
// A link without a key still gets the check, with a text no request contains.
const key = new URL(link).hash.replace(/^#k=/, '') || '~'.repeat(43);

const problems = [];

async function saveAll(page) {
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30_000 });
  const buttons = page.locator('button.save');
  const n = await buttons.count();
  const saved = [];
  for (let i = 0; i < n; i++) {
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), buttons.nth(i).click()]);
    await download.saveAs(path.join(outDir, download.suggestedFilename()));
    saved.push(download.suggestedFilename());
  }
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
try {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.on('request', (r) => {
    // A fragment is never sent; everything else of a request is.
    const u = new URL(r.url());
    u.hash = '';
    if (u.href.includes(key)) problems.push(`key in the address of a request: ${u.pathname}`);
    for (const [name, value] of Object.entries(r.headers())) {
      if (value.includes(key)) problems.push(`key in the header ${name} of a request`);
    }
  });
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // A refused box answers 404 or 410, which Chromium logs; that is the
    // error the page is expected to show.
    if (expectError !== null && m.text().startsWith('Failed to load resource')) return;
    problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));

  await page.goto(link);
  const result = expectError === null ? await saveAll(page) : await readError(page);
  console.log(JSON.stringify(result));
  // For a look at the page: SCREENSHOT_DIR=/tmp/shots.
  if (process.env.SCREENSHOT_DIR) {
    const name = expectError === null ? 'saved' : expectError.replace(/[^a-z]+/gi, '-').toLowerCase();
    await page.screenshot({ path: path.join(process.env.SCREENSHOT_DIR, `${name}.png`), fullPage: true });
  }
} finally {
  await browser.close();
}
if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
