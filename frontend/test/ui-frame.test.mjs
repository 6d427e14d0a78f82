// The frame in Chromium: start, header, upload bar, banner, notices and
// navigation.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { box, ids, job, openPage, shot, startEnv, text } from './support/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env?.close(); });

const twoActiveOnePaused = {
  boxes: [box()],
  jobs: [
    job({ id: ids.file1, size: 40, sentBytes: 20 }),
    job({ id: ids.file2, name: 'b.pdf', size: 60, sentBytes: 30, state: 'queued' }),
    job({ id: ids.file3, name: 'c.pdf', size: 0, sentBytes: 0, state: 'paused' }),
  ],
};

describe('start', () => {
  test('a failed engine start shows only the failure and "Afsluiten"', async () => {
    const p = await openPage(env, {
      scenario: { info: { fatal: { code: 'already_running', message: 'Kavelo draait al.', retryable: false } } },
    });
    const main = p.page.locator('#app');
    assert.equal(await text(main.locator('h1')), 'Kavelo kan niet starten');
    assert.equal(await text(main.getByRole('alert')), 'Kavelo draait al.');
    assert.deepEqual(await main.getByRole('button').allInnerTexts(), ['Afsluiten']);
    assert.equal(await p.page.locator('#nav button').count(), 0);
    assert.equal(await p.page.locator('#user').innerText(), '');
    assert.equal(await p.page.locator('#bar').isVisible(), false);
    assert.ok(await p.page.evaluate(() => document.activeElement.tagName === 'H1'));
    // Nothing but Info was asked of an engine that did not start.
    assert.deepEqual(await p.page.evaluate(() => window.__fake.calls.map((c) => c.method)), ['Info']);
    await main.getByRole('button', { name: 'Afsluiten' }).click();
    await p.page.waitForFunction(() => window.__fake.state.quit === true);
    await p.done();
  });

  test('a missing host runtime is a start failure', async () => {
    const p = await openPage(env, { noRuntime: true });
    assert.equal(await text(p.page.locator('#app h1')), 'Kavelo kan niet starten');
    assert.equal(await text(p.page.getByRole('alert')),
      'Het venster kon de app niet bereiken. Sluit Kavelo af en start het opnieuw.');
    await p.done();
  });

  test('a malformed answer during the start shows the generic start failure', async () => {
    const p = await openPage(env, { scenario: { replies: { Status: { status: 'kapot' } } } });
    assert.equal(await text(p.page.locator('#app h1')), 'Kavelo kan niet starten');
    assert.equal(await text(p.page.getByRole('alert')),
      'Het venster kon de app niet bereiken. Sluit Kavelo af en start het opnieuw.');
    assert.equal(await p.page.locator('#nav button').count(), 0);
    await p.done();
  });

  test('notices held by the host are shown at start', async () => {
    const p = await openPage(env, {
      scenario: { notices: [{ level: 'error', code: 'invalid_input', message: 'Kavelo kon niet openen wat werd aangeboden.' }] },
    });
    const n = p.page.locator('#notices .notice');
    assert.equal(await n.count(), 1);
    assert.equal(await n.getAttribute('role'), 'alert');
    assert.match(await text(n), /Kavelo kon niet openen wat werd aangeboden\./);
    await p.done();
  });
});

describe('header and navigation', () => {
  test('user line, navigation order and focus on the heading', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], jobs: [job()] } });
    const { page } = p;
    assert.equal(await page.locator('#user').innerText(), 'Anna de Vries (anna@example.nl)');
    // The footer names the product, not only its maker.
    assert.equal(await text(page.locator('.site-footer')), 'Kavelo van Morvani — versleuteld op deze computer. Morvani kan de inhoud van je bestanden niet lezen.');
    assert.deepEqual(await page.locator('#nav button').allInnerTexts(), ['Mijn pakketten', 'Wachtrij', 'Instellingen', 'Uitloggen']);
    await page.getByRole('navigation', { name: 'Hoofdmenu' }).getByRole('button', { name: 'Instellingen' }).click();
    await page.waitForFunction(() => document.activeElement.tagName === 'H1' && document.activeElement.textContent === 'Instellingen');
    await page.waitForFunction(() => document.getElementById('live').textContent === 'Instellingen');
    assert.equal(await page.locator('#nav [aria-current="page"]').innerText(), 'Instellingen');
    await p.done();
  });

  test('an account whose name is its address shows the address once; no jobs hides "Wachtrij"', async () => {
    const p = await openPage(env, { scenario: { status: { account: { email: 'bo@x.nl', name: 'bo@x.nl', tenantId: 't' } } } });
    assert.equal(await p.page.locator('#user').innerText(), 'bo@x.nl');
    assert.deepEqual(await p.page.locator('#nav button').allInnerTexts(), ['Mijn pakketten', 'Instellingen', 'Uitloggen']);
    await p.done();
  });

  test('signing in as another account reloads the queue and returns to the overview', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], jobs: [job()] } });
    const { page } = p;
    await page.getByRole('button', { name: 'Wachtrij', exact: true }).first().click();
    await page.locator('h1', { hasText: 'Wachtrij' }).waitFor();
    const jobsBefore = await p.fake(() => window.__fake.count('Jobs'));
    await p.fake(() => { window.__fake.state.jobs = []; });
    await p.emit('kavelo:status', await p.fake(() => ({ ...window.__fake.state.status, account: { email: 'kees@example.nl', name: 'Kees', tenantId: 't' } })));
    await page.locator('h1', { hasText: 'Mijn pakketten' }).waitFor();
    assert.equal(await p.fake(() => window.__fake.count('Jobs')), jobsBefore + 1);
    assert.equal(await page.locator('#user').innerText(), 'Kees (kees@example.nl)');
    assert.equal(await page.locator('#bar').isVisible(), false);
    assert.deepEqual(await page.locator('#nav button').allInnerTexts(), ['Mijn pakketten', 'Instellingen', 'Uitloggen']);
    await p.done();
  });

  test('banner: offline and Microsoft 365 sign-in, both at once', async () => {
    const p = await openPage(env, { scenario: { status: { online: false, graph: 'interaction' } } });
    const banner = p.page.locator('#banner');
    assert.match(await text(banner), /Geen verbinding met de server\. Kavelo probeert het vanzelf opnieuw/);
    assert.match(await text(banner), /Microsoft 365 vraagt je om je opnieuw aan te melden\. Tot die tijd/);
    // A cancelled renewal is no error; another failure is flashed.
    await p.fake(() => window.__fake.reply('Reauthenticate', [
      { value: null, error: { code: 'signin_cancelled', message: 'Geannuleerd.', retryable: false } },
      { value: null, error: { code: 'offline', message: 'Geen verbinding.', retryable: true } }]));
    const again = banner.getByRole('button', { name: 'Opnieuw aanmelden' });
    await again.click();
    await p.page.waitForFunction(() => window.__fake.count('Reauthenticate') === 1 && !document.querySelector('#banner button').disabled);
    assert.equal(await p.page.locator('#notices .notice').count(), 0);
    await again.click();
    await p.page.locator('#notices .notice-error', { hasText: 'Geen verbinding.' }).waitFor();
    await p.done();
  });
});

describe('who the page is for', () => {
  const anna = { email: 'anna@example.nl', name: 'Anna de Vries', tenantId: 'tenant-1' };
  const offline = { code: 'offline', message: 'Geen verbinding met de server.', retryable: true };
  const waitingJob = job({ state: 'waiting', wait: 'offline', sentBytes: 0 });
  // The status decides the screen, the menu, the header and the banner.
  const cases = [
    { name: 'signed in', status: {}, heading: 'Mijn pakketten', nav: ['Mijn pakketten', 'Wachtrij', 'Instellingen', 'Uitloggen'], user: 'Anna de Vries (anna@example.nl)', banner: false },
    { name: 'signed in, server gone', status: { online: false }, heading: 'Mijn pakketten', nav: ['Mijn pakketten', 'Wachtrij', 'Instellingen', 'Uitloggen'], user: 'Anna de Vries (anna@example.nl)', banner: true },
    { name: 'signed out', status: { account: null }, heading: 'Inloggen', nav: ['Instellingen'], user: '', banner: false },
    { name: 'a saved sign-in waits for the server', status: { account: null, savedAccount: anna, online: false, authMode: '', connectError: offline }, heading: 'Wachtrij', nav: ['Wachtrij', 'Instellingen'], user: 'Anna de Vries (anna@example.nl)', banner: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const p = await openPage(env, { scenario: { boxes: [box()], jobs: [waitingJob], status: c.status } });
      const { page } = p;
      await page.locator('#app h1', { hasText: c.heading }).waitFor();
      assert.deepEqual(await page.locator('#nav button').allInnerTexts(), c.nav);
      assert.equal(await page.locator('#user').innerText(), c.user);
      assert.equal(/Geen verbinding met de server/.test(await page.locator('#banner').innerText()), c.banner);
      await p.done();
    });
  }

  test('offline start: the queue waits, and the boxes come once the server answers', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const p = await openPage(env, {
        colorScheme,
        scenario: {
          boxes: [box({ fileCount: 1, totalBytes: 100 })],
          jobs: [waitingJob],
          status: { account: null, savedAccount: anna, online: false, authMode: '', connectError: offline },
        },
      });
      const { page } = p;
      const row = page.locator('.job-row');
      await row.waitFor();
      assert.match(await text(row), /Wacht op verbinding/);
      assert.deepEqual(await row.getByRole('button').allInnerTexts(), ['Pauzeren', 'Nu proberen']);
      assert.match(await text(page.locator('#bar')), /wacht/);
      await page.getByText('Je pakketten verschijnen zodra de server weer antwoordt.').waitFor();
      await page.evaluate(() => document.activeElement?.blur?.());
      await shot(page, `offline-start-${colorScheme}`, { fullPage: true });
      if (colorScheme === 'light') {
        // Nothing asked the server for boxes meanwhile.
        assert.equal(await p.fake(() => window.__fake.count('ListBoxes')), 0);
        await p.emit('kavelo:status', {
          version: '1.4.0', serverUrl: 'https://kavelo.example.nl', serverLocked: false, authMode: 'entra',
          online: true, connectError: null, account: anna, savedAccount: null, graph: 'ok', files: 'granted',
          limits: { chunkSize: 4194304, maxFileBytes: 10737418240, maxBoxBytes: 53687091200, maxExpiryDays: 30 },
        });
        await page.locator('#app h1', { hasText: 'Mijn pakketten' }).waitFor();
        await page.locator('.box-card').waitFor();
        assert.equal(await page.locator('#banner').innerText(), '');
        assert.deepEqual(await page.locator('#nav button').allInnerTexts(), ['Mijn pakketten', 'Wachtrij', 'Instellingen', 'Uitloggen']);
      }
      await p.done();
    }
  });
});

describe('upload bar', () => {
  test('2 active at 50% and 1 paused: text and three buttons; focus stays while progress comes in', async () => {
    const p = await openPage(env, { scenario: twoActiveOnePaused });
    const bar = p.page.getByRole('region', { name: 'Uploads' });
    assert.equal(await text(bar.locator('.bar-text')), '2 uploads bezig (50%) · 1 gepauzeerd');
    assert.deepEqual(await bar.getByRole('button').allInnerTexts(), ['Alles pauzeren', 'Alles hervatten', 'Wachtrij tonen']);
    assert.equal(await bar.getByRole('progressbar', { name: 'Alle uploads: 50%' }).count(), 1);
    await bar.getByRole('button', { name: 'Alles hervatten' }).focus();
    // Progress comes as job events (the rows) and totals (counts and speed).
    await p.emit('kavelo:job', job({ id: ids.file1, size: 40, sentBytes: 40 }));
    await p.emit('kavelo:job', job({ id: ids.file2, name: 'b.pdf', size: 60, sentBytes: 35, state: 'uploading' }));
    await p.emit('kavelo:totals', { active: 2, waiting: 0, paused: 1, failed: 0, sentBytes: 75, totalBytes: 100, bytesPerSecond: 10 });
    await p.page.waitForFunction(() => document.querySelector('.bar-text').textContent.includes('75%'));
    assert.equal(await text(bar.locator('.bar-text')), '2 uploads bezig (75%) · 10 bytes/s · bijna klaar · 1 gepauzeerd');
    assert.equal(await bar.locator('.bar-text').getAttribute('title'), '2 uploads bezig (75%) · 10 bytes/s · bijna klaar · 1 gepauzeerd');
    assert.equal(await p.page.evaluate(() => document.activeElement.textContent), 'Alles hervatten');
    await bar.getByRole('button', { name: 'Alles pauzeren' }).click();
    await p.page.waitForFunction(() => window.__fake.count('PauseAll') === 1);
    // On the queue screen the bar has no "Wachtrij tonen".
    await bar.getByRole('button', { name: 'Wachtrij tonen' }).click();
    await p.page.locator('h1', { hasText: 'Wachtrij' }).waitFor();
    assert.deepEqual(await bar.getByRole('button').allInnerTexts(), ['Alles pauzeren', 'Alles hervatten']);
    await p.done();
  });

  test('the bar and the row of one upload never disagree, whatever the totals say', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], jobs: [job({ size: 100, sentBytes: 64 })] } });
    const { page } = p;
    await page.getByRole('button', { name: 'Wachtrij tonen' }).click();
    const row = page.locator('.job-row .row-status');
    const barText = page.locator('.bar-text');
    // Totals come on their own schedule, here ahead of the row.
    await p.emit('kavelo:totals', { active: 1, waiting: 0, paused: 0, failed: 0, sentBytes: 76, totalBytes: 100, bytesPerSecond: 2e6 });
    await page.waitForFunction(() => document.querySelector('.bar-text').textContent.includes('MB/s'));
    assert.equal(await text(row), 'Uploaden: 64%');
    assert.match(await text(barText), /^1 upload bezig \(64%\) · 2,0 MB\/s/);
    // The row moves on without a totals event; the bar moves with it.
    await p.emit('kavelo:job', job({ size: 100, sentBytes: 80 }));
    await page.waitForFunction(() => document.querySelector('.job-row .row-status').textContent === 'Uploaden: 80%');
    assert.match(await text(barText), /^1 upload bezig \(80%\)/);
    assert.equal(await page.locator('#bar progress').evaluate((b) => b.value / b.max), 0.8);
    await p.done();
  });

  test('failed jobs alone: a plural, and no progress bar that never moves', async () => {
    const failed = (id, name) => job({ id, name, state: 'failed', sentBytes: 100, error: { code: 'upload_failed', message: 'Mislukt.', retryable: false } });
    const p = await openPage(env, { scenario: { boxes: [box()], jobs: [failed(ids.file1, 'a.pdf'), failed(ids.file2, 'b.pdf')] } });
    const bar = p.page.getByRole('region', { name: 'Uploads' });
    assert.equal(await text(bar.locator('.bar-text')), '2 vragen aandacht');
    assert.equal(await bar.getByRole('progressbar').count(), 0);
    await p.done();
  });

  test('the bar keeps its height however long its line gets', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], jobs: [job()] } });
    const { page } = p;
    const height = () => page.evaluate(() => document.getElementById('bar').getBoundingClientRect().height);
    const before = await height();
    await p.emit('kavelo:totals', { active: 12, waiting: 31, paused: 7, failed: 4, sentBytes: 1, totalBytes: 2, bytesPerSecond: 123456789 });
    await page.waitForFunction(() => document.querySelector('.bar-text').textContent.includes('31 wachten'));
    assert.equal(await height(), before);
    const full = await page.locator('.bar-text').textContent();
    assert.equal(await page.locator('.bar-text').getAttribute('title'), full);
    await page.waitForFunction((t) => document.getElementById('live').textContent === t, full);
    await p.done();
  });

  test('the bar goes when the last job is gone, and never shows while signed out', async () => {
    const p = await openPage(env, { scenario: { jobs: [job()] } });
    const bar = p.page.locator('#bar');
    assert.equal(await bar.isVisible(), true);
    await p.emit('kavelo:job.gone', { id: ids.file1, boxId: ids.box1, done: true });
    await p.page.waitForFunction(() => document.getElementById('bar').hidden);
    assert.equal(await bar.innerHTML(), '');
    await p.done();

    const q = await openPage(env, { scenario: { signedOut: true, jobs: [job()] } });
    await q.emit('kavelo:totals', { active: 1, waiting: 0, paused: 0, failed: 0, sentBytes: 1, totalBytes: 2, bytesPerSecond: 0 });
    await q.page.locator('h1', { hasText: 'Inloggen' }).waitFor();
    assert.equal(await q.page.locator('#bar').isVisible(), false);
    await q.done();
  });
});

describe('keyboard', () => {
  test('Ctrl+Q quits at once without uploads, and asks first while they run', async () => {
    const p = await openPage(env);
    await p.page.keyboard.press('Control+q');
    await p.page.waitForFunction(() => window.__fake.state.quit === true);
    assert.equal(await p.page.locator('dialog').count(), 0);
    await p.done();

    const q = await openPage(env, { scenario: { jobs: [job()] } });
    await q.page.keyboard.press('Control+q');
    const ask = q.page.getByRole('dialog', { name: 'Kavelo afsluiten?' });
    await ask.waitFor();
    // GNOME's order: the safe choice on the left, the action on the right.
    assert.deepEqual(await ask.getByRole('button').allInnerTexts(), ['Annuleren', 'Afsluiten']);
    const [cancelBox, quitBox] = await ask.getByRole('button').evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect().left));
    assert.ok(cancelBox < quitBox);
    await q.page.keyboard.press('Control+q');
    assert.equal(await q.page.locator('dialog').count(), 1, 'a second Ctrl+Q does not ask twice');
    await ask.getByRole('button', { name: 'Afsluiten' }).click();
    await q.page.waitForFunction(() => window.__fake.state.quit === true);
    await q.done();
  });
});

describe('notices and drops', () => {
  test('a fourth notice removes the first; "Sluiten" removes one', async () => {
    const p = await openPage(env);
    for (const [level, message] of [['info', 'een'], ['warning', 'twee'], ['error', 'drie'], ['info', 'vier']]) {
      await p.emit('kavelo:notice', { level, code: '', message });
    }
    const area = p.page.locator('#notices');
    await p.page.waitForFunction(() => document.querySelector('#notices').textContent.includes('vier'));
    assert.deepEqual((await area.locator('.notice > p').allInnerTexts()), ['twee', 'drie', 'vier']);
    assert.deepEqual(await area.locator('.notice').evaluateAll((ns) => ns.map((n) => n.className)),
      ['notice notice-warn', 'notice notice-error', 'notice notice-info']);
    await p.page.waitForFunction(() => document.getElementById('live').textContent === 'vier');
    assert.equal(await area.getByRole('button', { name: 'Melding sluiten' }).count(), 3);
    await area.getByRole('button', { name: 'Melding sluiten' }).first().click();
    assert.deepEqual((await area.locator('.notice > p').allInnerTexts()), ['drie', 'vier']);
    await p.done();
  });

  test('a drop on the overview asks to open a box first', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()] } });
    await p.emit('shell:drop', { paths: ['/home/anna/a.pdf'] });
    await p.page.locator('#notices .notice-warn', { hasText: 'Open eerst een pakket en sleep de bestanden daarin.' }).waitFor();
    assert.equal(await p.fake(() => window.__fake.count('OfferPaths')), 0);
    await p.done();
  });

  test('file names with markup stay text', async () => {
    const evil = '<img src=x onerror=alert(1)>.pdf';
    const p = await openPage(env, { scenario: { boxes: [box({ recipientEmail: '<b>x</b>@y.nl' })], jobs: [job({ name: evil })] } });
    await p.page.getByRole('button', { name: 'Wachtrij tonen' }).click();
    await p.page.locator('.row-name').first().waitFor();
    assert.equal(await p.page.locator('.row-name').first().innerText(), evil);
    assert.equal(await p.page.locator('main img').count(), 0);
    await p.done();
  });
});
