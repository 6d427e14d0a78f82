// Layout in both window sizes the program allows (the smallest, 560 × 480,
// and the default, 980 × 740), both colour schemes, and screenshots to look
// at (written to test/shots/, which git ignores).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { box, file, ids, job, offer, openPage, shot, startEnv } from './support/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env?.close(); });

const SIZES = [{ width: 560, height: 480 }, { width: 980, height: 740 }];

const busy = {
  boxes: [
    box({ fileCount: 3, totalBytes: 7340032 + 1536 + 52428800 }),
    box({ id: ids.box2, status: 'shared', recipientEmail: 'p.van.den.berg-verlengd@accountantskantoor-voorbeeld.nl', fileCount: 1, totalBytes: 1048576 }),
    box({ id: ids.box3, status: 'expired', recipientEmail: 'oud@bedrijf.nl', fileCount: 0, key: 'missing' }),
  ],
  details: {
    [ids.box1]: {
      description: 'Jaarstukken 2030 met bijlagen voor de algemene ledenvergadering',
      readyToShare: false,
      files: [
        file({ size: 7340032 }),
        file({ fileId: ids.file2, jobId: ids.file2, name: 'een-heel-lange-bestandsnaam-die-niet-op-een-regel-past-definitief-v3.xlsx', size: 1536 }),
        file({ fileId: ids.file3, jobId: ids.file3, name: 'scans.zip', size: 52428800 }),
      ],
    },
  },
  jobs: [
    job({ size: 7340032, sentBytes: 3670016 }),
    job({ id: ids.file2, name: 'een-heel-lange-bestandsnaam-die-niet-op-een-regel-past-definitief-v3.xlsx', size: 1536, sentBytes: 0, state: 'paused', addedAt: '2031-03-01T10:01:00+01:00' }),
    job({ id: ids.file3, name: 'scans.zip', size: 52428800, sentBytes: 0, state: 'failed', error: { code: 'upload_failed', message: 'De opslag weigerde het bestand. Kavelo probeert het opnieuw.', retryable: true }, addedAt: '2031-03-01T10:02:00+01:00' }),
  ],
  offers: [],
};

const readyBox = {
  ...busy,
  jobs: [],
  details: { [ids.box1]: { ...busy.details[ids.box1], files: busy.details[ids.box1].files.map((f) => ({ ...f, state: 'complete', jobId: '' })), readyToShare: true } },
};

const outside = offer({
  items: [
    { index: 0, name: 'offerte-2031.pdf', size: 120000, path: '/home/anna/offerte-2031.pdf', reject: '' },
    { index: 1, name: 'contract.docx', size: 56000, path: '/home/anna/contract.docx', reject: '' },
    { index: 2, name: 'Projectmap', size: 0, path: '/home/anna/Projectmap', reject: 'folder' },
  ],
});

// Each screen: how to get there from the start.
const SCREENS = [
  { name: 'overview', scenario: busy, go: async (p) => { await p.page.locator('.box-card').first().waitFor(); } },
  {
    name: 'box', scenario: busy,
    go: async (p) => {
      await p.page.getByRole('button', { name: 'jan@klant.nl' }).click();
      await p.page.locator('.file-row').first().waitFor();
    },
  },
  {
    name: 'offer', scenario: { ...busy, offers: [outside] },
    go: async (p) => {
      const dlg = p.page.getByRole('dialog', { name: 'Bestanden aangeboden' });
      await dlg.getByRole('button', { name: 'Doorgaan' }).click();
      await dlg.getByRole('radio', { name: 'Nieuw pakket' }).check();
      await dlg.getByLabel('E-mailadres van de ontvanger').waitFor();
    },
  },
  {
    name: 'share', scenario: { ...readyBox, status: { graph: 'ok' } },
    go: async (p) => {
      await p.page.getByRole('button', { name: 'jan@klant.nl' }).click();
      await p.page.getByRole('button', { name: 'Delen', exact: true }).click();
      await p.page.getByRole('dialog', { name: 'Pakket delen?' }).getByRole('button', { name: 'Delen' }).click();
      const dlg = p.page.getByRole('dialog', { name: 'Het pakket is gedeeld' });
      await dlg.getByRole('button', { name: 'Link tonen' }).click();
      await dlg.getByLabel('Link voor de ontvanger').waitFor();
    },
  },
  {
    name: 'queue', scenario: busy,
    go: async (p) => {
      await p.page.getByRole('button', { name: 'Wachtrij tonen' }).click();
      await p.page.locator('.job-row').first().waitFor();
    },
  },
  {
    name: 'settings', scenario: { ...busy, info: { simulate: true, dev: true } },
    go: async (p) => { await p.page.getByRole('button', { name: 'Instellingen' }).click(); },
  },
  {
    name: 'newbox', scenario: busy,
    go: async (p) => { await p.page.getByRole('button', { name: 'Nieuw pakket' }).click(); },
  },
  {
    name: 'login', scenario: { signedOut: true, status: { authMode: '', connectError: { code: 'server_invalid', message: 'Op dit adres staat geen Kavelo-server.', retryable: false } } },
    go: async (p) => { await p.page.getByRole('button', { name: 'Opnieuw proberen' }).waitFor(); },
  },
];

// Controls that stick out of the window, text cut off inside a button, or
// two controls on top of each other. With a modal dialog open only the
// dialog counts: the page behind it is inert.
function layoutProblems() {
  const vw = document.documentElement.clientWidth;
  const problems = [];
  if (document.documentElement.scrollWidth > vw + 1) {
    problems.push(`page scrolls sideways: ${document.documentElement.scrollWidth} > ${vw}`);
  }
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
  const bounds = dialogs.length ? scope.getBoundingClientRect() : { left: 0, right: vw };
  const controls = [...scope.querySelectorAll('button, input, textarea, select, a[href], progress, h1, .badge')]
    .filter((node) => node.checkVisibility({ checkOpacity: false, checkVisibilityCSS: true }) && !node.closest('.skip-link'))
    .map((node) => ({ node, r: node.getBoundingClientRect() }))
    .filter(({ r }) => r.width > 0 && r.height > 0);
  const label = (node) => `${node.tagName.toLowerCase()} "${(node.textContent || node.getAttribute('aria-label') || node.id || '').trim().slice(0, 40)}"`;
  for (const { node, r } of controls) {
    if (r.left < bounds.left - 1 || r.right > bounds.right + 1) {
      problems.push(`${label(node)} sticks out: ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(bounds.left)}..${Math.round(bounds.right)}`);
    }
    if (node.tagName === 'BUTTON' && node.scrollWidth > node.clientWidth + 1) {
      problems.push(`${label(node)} text is cut off`);
    }
  }
  for (let i = 0; i < controls.length; i += 1) {
    for (let j = i + 1; j < controls.length; j += 1) {
      const a = controls[i];
      const b = controls[j];
      if (a.node.contains(b.node) || b.node.contains(a.node)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) problems.push(`${label(a.node)} overlaps ${label(b.node)}`);
    }
  }
  return problems;
}

describe('layout', () => {
  for (const screen of SCREENS) {
    test(`${screen.name}: no overlapping or cut-off controls at 560 × 480 and 980 × 740`, async () => {
      for (const viewport of SIZES) {
        const p = await openPage(env, { scenario: screen.scenario, viewport });
        await screen.go(p);
        // The whole page, not only the first screenful: scroll through it.
        const height = await p.page.evaluate(() => document.documentElement.scrollHeight);
        const problems = [];
        for (let y = 0; y < height; y += viewport.height / 2) {
          await p.page.evaluate((top) => window.scrollTo(0, top), y);
          problems.push(...await p.page.evaluate(layoutProblems));
        }
        assert.deepEqual([...new Set(problems)], [], `${screen.name} at ${viewport.width} × ${viewport.height}`);
        if (viewport.width === 560) {
          await p.page.evaluate(() => window.scrollTo(0, 0));
          await shot(p.page, `${screen.name}-narrow`);
        }
        await p.done();
      }
    });
  }

  test('the header keeps one arrangement at every width: brand left, user and menu right, the menu on one line', async () => {
    const users = [
      { email: 'anna@example.nl', name: 'Anna de Vries', tenantId: 't' },
      { email: 'p.van.den.berg-verlengd@accountantskantoor-voorbeeld.nl', name: 'Pieter van den Berg-Verlengd', tenantId: 't' },
    ];
    for (const account of users) {
      for (const width of [560, 640, 760, 980, 1280]) {
        const p = await openPage(env, { scenario: { ...busy, status: { account } }, viewport: { width, height: 600 } });
        const where = await p.page.evaluate(() => {
          const box = (q) => document.querySelector(q).getBoundingClientRect();
          const brand = box('.brand');
          const user = box('#user');
          const buttons = [...document.querySelectorAll('#nav button')].map((b) => b.getBoundingClientRect());
          return {
            menuBesideBrand: buttons.every((b) => b.left >= brand.right),
            oneLine: new Set(buttons.map((b) => Math.round(b.top))).size === 1 &&
              // and no label broken over two lines inside its button
              [...document.querySelectorAll('#nav button')].every((b) => {
                const range = document.createRange();
                range.selectNodeContents(b);
                return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size === 1;
              }),
            userAbove: user.bottom <= Math.min(...buttons.map((b) => b.top)) + 1,
            header: box('.site-header').height,
          };
        });
        const at = `${account.email} at ${width}px`;
        assert.equal(where.menuBesideBrand, true, `${at}: menu beside the brand`);
        assert.equal(where.oneLine, true, `${at}: menu on one line`);
        assert.equal(where.userAbove, true, `${at}: user line above the menu`);
        await p.done();
      }
    }
  });

  test('the narrow window moves the bar buttons under the text', async () => {
    const p = await openPage(env, { scenario: busy, viewport: { width: 560, height: 480 } });
    const [textBox, buttonBox] = await p.page.evaluate(() => [
      document.querySelector('.bar-text').getBoundingClientRect().bottom,
      document.querySelector('.bar-actions').getBoundingClientRect().top,
    ]);
    assert.ok(buttonBox >= textBox, 'bar buttons stand below the text');
    await p.done();
  });
});

describe('screenshots', () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`${colorScheme}: overview, box screen with uploads, offer dialog and share dialog`, async () => {
      for (const screen of SCREENS.filter((s) => ['overview', 'box', 'offer', 'share'].includes(s.name))) {
        const p = await openPage(env, { scenario: screen.scenario, colorScheme });
        await screen.go(p);
        await p.page.evaluate(() => document.activeElement?.blur?.());
        await shot(p.page, `${screen.name}-${colorScheme}`, { fullPage: !['offer', 'share'].includes(screen.name) });
        if (screen.name === 'box') {
          const bg = await p.page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
          assert.equal(bg, colorScheme === 'dark' ? 'rgb(18, 23, 28)' : 'rgb(245, 247, 249)');
          const word = await p.page.evaluate(() => document.querySelector('.brand-word').currentSrc);
          assert.match(word, colorScheme === 'dark' ? /woordmerk-light\.svg$/ : /woordmerk-dark\.svg$/);
        }
        await p.done();
      }
    });
  }
});
