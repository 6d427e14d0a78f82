// Shared set-up of the page tests: one server and one Chromium per test
// file, a fresh browser context per page, and the checks every page must
// pass (no content-security violation, no uncaught script error).

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

export const SHOTS = fileURLToPath(new URL('../shots/', import.meta.url));
const CHROMIUM = process.env.KAVELO_CHROMIUM || '/usr/bin/chromium';

export async function startEnv() {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`Chromium ontbreekt op ${CHROMIUM}: installeer het Debian-pakket chromium (of zet KAVELO_CHROMIUM)`);
  }
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page against the fake host with the given scenario.
export async function openPage(env, {
  scenario = {}, viewport = { width: 980, height: 740 }, colorScheme = 'light', noRuntime = false,
  reducedMotion = 'no-preference', wait = true,
} = {}) {
  const context = await env.browser.newContext({ viewport, colorScheme, reducedMotion, locale: 'nl-NL', timezoneId: 'Europe/Amsterdam' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`script error: ${err.message}`));
  page.on('console', (msg) => {
    if (/Content.Security.Policy|Refused to/i.test(msg.text())) problems.push(`console: ${msg.text()}`);
  });
  await page.addInitScript((s) => {
    window.__fakeScenario = s;
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  }, scenario);
  if (noRuntime) {
    await page.route('**/__kavelo/runtime.js', (route) => route.fulfill({ status: 404, body: 'niet gevonden' }));
  }
  await page.goto(env.server.url);
  if (wait) await page.waitForFunction(() => !document.querySelector('#app > .loading'));
  return {
    page,
    fake: (fn, arg) => page.evaluate(fn, arg),
    calls: (method) => page.evaluate((m) => window.__fake.argsOf(m), method),
    emit: (name, data) => page.evaluate(([n, d]) => window.__fake.emit(n, d), [name, data]),
    async done() {
      const csp = await page.evaluate(() => window.__csp).catch(() => []);
      await context.close();
      assert.deepEqual([...problems, ...csp], [], 'the page reported problems');
    },
  };
}

export async function shot(page, name, { fullPage = false } = {}) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: `${SHOTS}${name}.png`, fullPage });
}

// Records, sample data and builders the tests share.
export const ids = {
  box1: '11111111-1111-4111-8111-111111111111',
  box2: '22222222-2222-4222-8222-222222222222',
  box3: '33333333-3333-4333-8333-333333333333',
  file1: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaa1',
  file2: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaa2',
  file3: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaa3',
};

export function box(over = {}) {
  return {
    id: ids.box1, status: 'open', recipientEmail: 'jan@klant.nl', expiresAt: '2031-03-14T22:59:00Z',
    createdAt: '2031-03-01T09:15:00+01:00', sharedAt: null, fileCount: 0, totalBytes: 0, manifestVersion: 1, key: 'present',
    ...over,
  };
}

export function job(over = {}) {
  return {
    id: ids.file1, boxId: ids.box1, name: 'jaarverslag.pdf', size: 100, sentBytes: 50, source: 'local',
    path: '/home/anna/jaarverslag.pdf', state: 'uploading', wait: '', error: null, addedAt: '2031-03-01T10:00:00+01:00',
    ...over,
  };
}

export function file(over = {}) {
  return { fileId: ids.file1, name: 'jaarverslag.pdf', size: 100, source: 'local', modified: null, state: 'uploading', jobId: ids.file1, ...over };
}

export function offer(over = {}) {
  return {
    id: 'offer-1', kind: 'local', origin: 'shell', described: true, receivedAt: '2031-03-01T10:00:00+01:00',
    items: [{ index: 0, name: 'offerte.pdf', size: 5000, path: '/home/anna/offerte.pdf', reject: '' }],
    ...over,
  };
}

// Text of the element, whitespace collapsed.
export async function text(locator) {
  return (await locator.innerText()).replace(/\s+/g, ' ').trim();
}
