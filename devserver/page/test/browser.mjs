// Headless Chromium on the recipient's page, for the stream tests and the
// benchmark: a page with the File System Access API taken away (so the
// download worker is the road, as in browsers without that API), downloads
// accepted, and every script error or content-security violation noted.
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { chromium } from 'playwright-core';

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox'],
  });
}

// With { serviceWorkers: 'block' } the page has no download worker, as in
// browsers without service workers.
export async function openPage(browser, url, { serviceWorkers = 'allow' } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, serviceWorkers });
  await context.addInitScript(() => {
    delete window.showSaveFilePicker;
    delete window.showOpenFilePicker;
    delete window.showDirectoryPicker;
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    // Refused requests (the proxy's 503s) are logged by Chromium itself.
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30_000 });
  return { context, page, problems };
}

// Clicks the button and waits for the download it starts to end. Resolves to
// {name, failure (null when complete), path (when complete), state (the
// text the page shows beside it afterwards)}.
export async function download(page, buttonSelector, stateSelector, timeout = 600_000) {
  const [d] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), page.click(buttonSelector)]);
  let timer;
  const failure = await Promise.race([
    d.failure(),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('download did not end')), timeout); }),
  ]).finally(() => clearTimeout(timer));
  const state = page.locator(stateSelector);
  // The page's text follows the worker's last message, just after the download ends.
  await page.waitForFunction((sel) => {
    const t = document.querySelector(sel)?.textContent || '';
    return t === 'Opgeslagen.' || document.querySelector(sel)?.classList.contains('error');
  }, stateSelector, { timeout: 30_000 });
  return { name: d.suggestedFilename(), failure, path: failure ? null : await d.path(), state: await state.textContent() };
}

// The "Opslaan" button and the state line of the file with this identifier.
export function fileSelectors(id) {
  return { button: `li.file[data-file-id="${id}"] button.save`, state: `li.file[data-file-id="${id}"] .file-state` };
}

export async function sha256File(p) {
  const h = createHash('sha256');
  for await (const chunk of createReadStream(p, { highWaterMark: 4 << 20 })) h.update(chunk);
  return h.digest('hex');
}
