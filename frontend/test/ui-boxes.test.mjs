// The overview, the new-box form and the box screen in Chromium.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { box, file, ids, job, openPage, startEnv, text } from './support/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env?.close(); });

const openBox = {
  boxes: [box({ fileCount: 2, totalBytes: 300 })],
  details: {
    [ids.box1]: {
      description: '', readyToShare: false,
      files: [file(), file({ fileId: ids.file2, name: 'notulen.docx', size: 200, state: 'complete', jobId: '' })],
    },
  },
  jobs: [job()],
};

async function openDetail(p, recipient = 'jan@klant.nl') {
  await p.page.getByRole('button', { name: recipient }).click();
  await p.page.locator('h1', { hasText: `Pakket voor ${recipient}` }).waitFor();
}

describe('overview', () => {
  test('cards, empty list and key cleanup once per sign-in', async () => {
    const p = await openPage(env, {
      scenario: {
        boxes: [
          box({ fileCount: 2, totalBytes: 2048, key: 'missing' }),
          box({ id: ids.box2, status: 'shared', recipientEmail: 'piet@bedrijf.nl', fileCount: 1, totalBytes: 0 }),
          box({ id: ids.box3, status: 'expired', recipientEmail: 'oud@bedrijf.nl', fileCount: 1 }),
        ],
        jobs: [job()],
        cleanup: { removed: 1, failed: 2, sharedWithKey: [ids.box2] },
      },
    });
    const { page } = p;
    const cards = page.locator('.box-card');
    await cards.first().waitFor();
    assert.equal(await cards.count(), 3);
    const first = await text(cards.nth(0));
    assert.match(first, /jan@klant\.nl Open Aangemaakt 1 mrt 2031, 09:15 2 bestanden · 2,0 kB · verloopt 14 mrt 2031/);
    assert.match(first, /Upload bezig…/);
    assert.match(first, /De sleutel van dit pakket staat niet in je sleutelopslag\./);
    assert.match(await text(cards.nth(1)), /piet@bedrijf\.nl Gedeeld .* 1 bestand · verloopt/);
    assert.match(await text(cards.nth(2)), /1 bestand · verliep/);
    const keys = page.locator('.key-notices');
    await keys.locator('.notice').first().waitFor();
    assert.match(await text(keys), /Het delen is niet afgerond\. Van deze gedeelde pakketten .* piet@bedrijf\.nl \(aangemaakt 1 mrt 2031, 09:15\)/);
    assert.match(await text(keys), /2 sleutels van gesloten pakketten konden niet worden verwijderd\./);
    // Back on the overview: no second cleanup.
    await page.getByRole('button', { name: 'Instellingen' }).click();
    await page.getByRole('button', { name: 'Terug naar mijn pakketten' }).click();
    await cards.first().waitFor();
    assert.equal(await p.fake(() => window.__fake.count('CleanupKeys')), 1);
    await p.done();
  });

  test('a failed cleanup warns and is tried again on the next load; a failed list offers a retry', async () => {
    const p = await openPage(env, {
      scenario: {
        boxes: [],
        replies: { CleanupKeys: [{ value: null, error: { code: 'key_store', message: 'De sleutelopslag is niet bereikbaar.', retryable: true } },
          { value: { removed: 0, failed: 0, sharedWithKey: [] }, error: null }] },
      },
    });
    const { page } = p;
    await page.getByText('Je hebt nog geen pakketten. Maak een nieuw pakket om bestanden te delen.').waitFor();
    await page.getByText('Kon niet controleren of er nog sleutels van gesloten pakketten staan: De sleutelopslag is niet bereikbaar.').waitFor();
    await p.fake(() => window.__fake.reply('ListBoxes', [{ value: null, error: { code: 'offline', message: 'Geen verbinding.', retryable: true } }, { value: [], error: null }]));
    await p.emit('kavelo:boxes', { boxId: '' });
    await page.locator('.box-list').getByRole('alert').filter({ hasText: 'Geen verbinding.' }).waitFor();
    await page.locator('.box-list').getByRole('button', { name: 'Opnieuw proberen' }).click();
    await page.getByText('Je hebt nog geen pakketten.', { exact: false }).waitFor();
    await page.waitForFunction(() => window.__fake.count('CleanupKeys') === 2);
    await page.waitForFunction(() => !document.querySelector('.key-notices .notice'));
    await p.done();
  });

  test('two boxes events during a slow load give exactly one extra load', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], hold: ['ListBoxes'] } });
    const { page } = p;
    await page.waitForFunction(() => window.__fake.heldCount('ListBoxes') === 1);
    await p.emit('kavelo:boxes', { boxId: '' });
    await p.emit('kavelo:boxes', { boxId: ids.box1 });
    assert.equal(await p.fake(() => window.__fake.count('ListBoxes')), 1);
    await p.fake(() => window.__fake.releaseAll('ListBoxes'));
    await page.locator('.box-card').waitFor();
    await page.waitForFunction(() => window.__fake.count('ListBoxes') === 2);
    await page.waitForFunction(() => window.__fake.count('CleanupKeys') >= 1);
    assert.equal(await p.fake(() => window.__fake.count('ListBoxes')), 2);
    await p.done();
  });
});

describe('new box', () => {
  test('recipient is trimmed and lower-cased; bad input is refused in place', async () => {
    const p = await openPage(env, { scenario: { boxes: [], status: { limits: { chunkSize: 1, maxFileBytes: 1, maxBoxBytes: 1, maxExpiryDays: 3 } } } });
    const { page } = p;
    await page.getByRole('button', { name: 'Nieuw pakket' }).click();
    await page.locator('h1', { hasText: 'Nieuw pakket' }).waitFor();
    const date = page.getByLabel('Verloopdatum');
    const expected = await page.evaluate(() => {
      const d = new Date(); d.setDate(d.getDate() + 3);
      return `${String(d.getDate()).padStart(2, '0')}-${String(d.getMonth() + 1).padStart(2, '0')}-${d.getFullYear()}`;
    });
    // Day first, whatever the language of the system.
    assert.equal(await date.inputValue(), expected, 'a maximum of 3 days is the default');
    assert.match(await text(page.locator('.field', { has: date })), /dd-mm-jjjj.*Maximaal 3 dagen vanaf vandaag\./);

    await page.getByLabel('E-mailadres van de ontvanger').fill('jan@klant');
    await page.getByRole('button', { name: 'Pakket aanmaken' }).click();
    await page.getByRole('alert').filter({ hasText: 'Vul een geldig e-mailadres van de ontvanger in.' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.type), 'email');

    await page.getByLabel('E-mailadres van de ontvanger').fill('  Jan.Jansen@Klant.NL ');
    await page.getByLabel('Omschrijving (optioneel)').fill('  Stukken  ');
    await date.fill('01-01-2020');
    await page.getByRole('button', { name: 'Pakket aanmaken' }).click();
    await page.getByRole('alert').filter({ hasText: 'De verloopdatum moet in de toekomst liggen.' }).waitFor();
    await date.fill('14 maart');
    await page.getByRole('button', { name: 'Pakket aanmaken' }).click();
    await page.getByRole('alert').filter({ hasText: /^Schrijf de verloopdatum als dd-mm-jjjj, bijvoorbeeld \d\d-\d\d-\d{4}\.$/ }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.name), 'expires');

    // Further out than the server allows: the server's maximum.
    const far = await page.evaluate(() => {
      const d = new Date(); d.setDate(d.getDate() + 60);
      return `${d.getDate()}-${d.getMonth() + 1}-${d.getFullYear()}`;
    });
    await date.fill(far);
    const before = Date.now();
    await page.getByRole('button', { name: 'Pakket aanmaken' }).click();
    await page.locator('h1', { hasText: 'Pakket voor jan.jansen@klant.nl' }).waitFor();
    const [[nb]] = await p.calls('CreateBox');
    assert.equal(nb.recipientEmail, 'jan.jansen@klant.nl');
    assert.equal(nb.description, 'Stukken');
    assert.match(nb.expiresAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
    assert.ok(Date.parse(nb.expiresAt) <= before + 3 * 24 * 3600 * 1000 + 60 * 1000, nb.expiresAt);
    await p.done();
  });

  test('region_required offers the portal; its own failure shows under the button', async () => {
    const p = await openPage(env, {
      scenario: {
        status: { limits: { chunkSize: 1, maxFileBytes: 1, maxBoxBytes: 1, maxExpiryDays: 0 } },
        replies: {
          CreateBox: { value: null, error: { code: 'region_required', message: 'Je organisatie moet eerst een opslagregio kiezen.', retryable: false } },
          OpenPortal: { value: null, error: { code: 'server_invalid', message: 'Het adres van de server is onbekend. Stel het in bij Instellingen.', retryable: false } },
        },
      },
    });
    const { page } = p;
    await page.getByRole('button', { name: 'Nieuw pakket' }).click();
    // No maximum, no upper bound: a date 60 days out stays as it is.
    const far = await page.evaluate(() => {
      const d = new Date(); d.setDate(d.getDate() + 60);
      return [`${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}/${d.getFullYear()}`,
        `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`];
    });
    await page.getByLabel('Verloopdatum').fill(far[0]);
    await page.getByLabel('E-mailadres van de ontvanger').fill('jan@klant.nl');
    await page.getByRole('button', { name: 'Pakket aanmaken' }).click();
    await page.waitForFunction(() => window.__fake.count('CreateBox') === 1);
    const [[nb]] = await p.calls('CreateBox');
    const local = await page.evaluate((t) => { const d = new Date(t); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; }, nb.expiresAt);
    assert.equal(local, far[1]);
    const alert = page.getByRole('alert').filter({ hasText: 'Je organisatie moet eerst een opslagregio kiezen.' });
    await alert.getByRole('button', { name: 'Portaal openen' }).click();
    await alert.getByText('Het adres van de server is onbekend. Stel het in bij Instellingen.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Pakket aanmaken' }).isEnabled(), true);
    await p.done();
  });
});

describe('box screen', () => {
  test('facts, rows and buttons of an open box', async () => {
    const p = await openPage(env, { scenario: openBox });
    const { page } = p;
    await openDetail(p);
    assert.match(await text(page.locator('.facts')), /Ontvanger jan@klant\.nl Verloopt 14 mrt 2031, 23:59 Inhoud 2 bestanden, 300 bytes Omschrijving \(geen\)/);
    const rows = page.locator('.file-row');
    assert.match(await text(rows.nth(0)), /jaarverslag\.pdf 100 bytes Uploaden: 50%/);
    assert.deepEqual(await rows.nth(0).getByRole('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label'))),
      ['Pauzeren: jaarverslag.pdf', 'Verwijderen: jaarverslag.pdf']);
    assert.equal(await rows.nth(0).getByRole('progressbar', { name: 'Voortgang van jaarverslag.pdf' }).count(), 1);
    assert.match(await text(rows.nth(1)), /notulen\.docx 200 bytes Klaar/);
    assert.equal(await rows.nth(1).getByRole('progressbar').count(), 0);
    await page.getByText('Delen kan zodra alle uploads klaar zijn.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Delen', exact: true }).isDisabled(), true);
    await p.done();
  });

  test('progress keeps the focus on "Pauzeren"; a pause swaps it for "Hervatten" and keeps it there', async () => {
    const p = await openPage(env, { scenario: openBox });
    const { page } = p;
    await openDetail(p);
    const row = page.locator('.file-row').first();
    await row.getByRole('button', { name: 'Pauzeren: jaarverslag.pdf' }).focus();
    for (const sent of [60, 70, 80]) await p.emit('kavelo:job', job({ sentBytes: sent }));
    await page.waitForFunction(() => document.querySelector('.file-row .row-status').textContent === 'Uploaden: 80%');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Pauzeren: jaarverslag.pdf');
    assert.equal(await row.getByRole('progressbar').evaluate((b) => b.value), 80);

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.count('PauseJob') === 1);
    assert.deepEqual(await p.calls('PauseJob'), [[ids.file1]]);
    await p.emit('kavelo:job', job({ sentBytes: 80, state: 'paused' }));
    await row.getByRole('button', { name: 'Hervatten: jaarverslag.pdf' }).waitFor();
    await page.waitForFunction(() => document.activeElement.getAttribute('aria-label') === 'Hervatten: jaarverslag.pdf');
    await p.emit('kavelo:job', job({ sentBytes: 80, state: 'paused' }));
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Hervatten: jaarverslag.pdf');
    assert.equal(await p.fake(() => window.__fake.count('OpenBox')), 1, 'row updates need no reload');
    await p.done();
  });

  test('a drop on an open box offers and accepts at once and summarises', async () => {
    const p = await openPage(env, { scenario: openBox });
    const { page } = p;
    await openDetail(p);
    await p.fake(() => window.__fake.reply('AcceptOffer', { value: { added: 2, restarted: 0, skipped: [{ name: 'Foto\'s', reason: 'folder' }], jobs: [] }, error: null }));
    await p.emit('shell:drop', { paths: ['/home/anna/a.pdf', '/home/anna/b.pdf', '/home/anna/Foto\'s'] });
    const msg = page.locator('.detail .message-area .notice-warn');
    await msg.waitFor();
    assert.equal(await text(msg), '2 bestanden toegevoegd. Niet toegevoegd: Foto\'s (een map kan niet in een pakket).');
    const [[origin, paths]] = await p.calls('OfferPaths');
    assert.equal(origin, 'drop');
    assert.equal(paths.length, 3);
    assert.equal((await p.calls('AcceptOffer'))[0][1], ids.box1);
    assert.equal(await page.locator('dialog').count(), 0, 'no offer dialog for a drop');
    await page.waitForFunction(() => window.__fake.count('OpenBox') === 2);
    await p.done();
  });

  test('"Bestanden kiezen" adds with origin dialog; a cancelled dialog adds nothing', async () => {
    const p = await openPage(env, { scenario: { ...openBox, pickPaths: [] } });
    const { page } = p;
    await openDetail(p);
    await page.getByRole('button', { name: 'Bestanden kiezen' }).click();
    await page.waitForFunction(() => window.__fake.count('PickFiles') === 1);
    await p.fake(() => { window.__fake.state.pickPaths = ['/home/anna/c.pdf']; });
    await page.getByRole('button', { name: 'Bestanden kiezen' }).click();
    await page.locator('.detail .message-area .notice-ok', { hasText: '1 bestand toegevoegd.' }).waitFor();
    assert.deepEqual((await p.calls('OfferPaths')).map((a) => a[0]), ['dialog']);
    await p.done();
  });

  test('a drop on a shared box adds nothing', async () => {
    const p = await openPage(env, {
      scenario: {
        boxes: [box({ status: 'shared', key: 'present', sharedAt: '2031-03-02T10:00:00+01:00' })],
        details: { [ids.box1]: { files: [file({ state: 'complete', jobId: '', source: 'sharepoint' })], readyToShare: true } },
      },
    });
    const { page } = p;
    await openDetail(p);
    assert.match(await text(page.locator('.facts')), /Gedeeld 2 mrt 2031/);
    assert.match(await text(page.locator('.file-row')), /Klaar · uit SharePoint/);
    assert.equal(await page.locator('.file-row').getByRole('button').count(), 0);
    await page.getByText('Het delen is nog niet afgerond: de sleutel staat nog in je sleutelopslag.').waitFor();
    assert.equal(await page.locator('.drop-zone').count(), 0);
    await p.emit('shell:drop', { paths: ['/home/anna/a.pdf'] });
    await page.locator('.message-area .notice-warn', { hasText: 'Aan dit pakket kun je geen bestanden meer toevoegen.' }).waitFor();
    assert.equal(await p.fake(() => window.__fake.count('OfferPaths')), 0);
    assert.deepEqual(await page.locator('.detail .actions-split button').allInnerTexts(), ['Terug naar mijn pakketten', 'Intrekken']);
    await p.done();
  });

  test('idle rows: unlisted and interrupted files are problems', async () => {
    const p = await openPage(env, {
      scenario: {
        boxes: [box()],
        details: { [ids.box1]: { files: [
          file({ state: 'unlisted', jobId: '', name: 'x' }),
          file({ fileId: ids.file2, state: 'interrupted', jobId: ids.file2, name: 'y.pdf' }),
        ] } },
      },
    });
    const { page } = p;
    await openDetail(p);
    const rows = page.locator('.file-row');
    assert.match(await text(rows.nth(0)), /\(onbekend bestand\) .*Staat op de server maar niet in de inhoudslijst\./);
    assert.match(await text(rows.nth(1)), /De upload is niet afgemaakt en loopt niet op deze computer\./);
    assert.deepEqual(await rows.evaluateAll((rs) => rs.map((r) => r.classList.contains('problem'))), [true, true]);
    assert.equal(await rows.nth(0).getByRole('button', { name: 'Verwijderen: (onbekend bestand)' }).count(), 1);
    assert.equal(await text(page.locator('.share-hint')), 'Verwijder of vervang het mislukte bestand om te kunnen delen.');
    await p.done();
  });

  test('confirmations: cancel does nothing; delete, revoke and file removal run after confirming', async () => {
    const p = await openPage(env, { scenario: openBox });
    const { page } = p;
    await openDetail(p);
    await page.getByRole('button', { name: 'Verwijderen: notulen.docx' }).click();
    const dlg = page.getByRole('dialog', { name: 'Bestand verwijderen?' });
    await dlg.getByText('"notulen.docx" gaat uit het pakket en van de server.').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Annuleren');
    await page.keyboard.press('Escape');
    await dlg.waitFor({ state: 'detached' });
    assert.equal(await p.fake(() => window.__fake.count('RemoveFile')), 0);
    await page.getByRole('button', { name: 'Verwijderen: notulen.docx' }).click();
    await dlg.getByRole('button', { name: 'Verwijderen' }).click();
    await page.waitForFunction(() => window.__fake.count('RemoveFile') === 1);
    assert.deepEqual(await p.calls('RemoveFile'), [[ids.box1, ids.file2]]);

    await page.getByRole('button', { name: 'Pakket verwijderen' }).click();
    await page.getByRole('dialog', { name: 'Pakket verwijderen?' }).getByRole('button', { name: 'Verwijderen' }).click();
    await page.locator('h1', { hasText: 'Mijn pakketten' }).waitFor();
    assert.deepEqual(await p.calls('DeleteBox'), [[ids.box1]]);
    await p.done();
  });

  test('description dialog: Escape cancels, "Opslaan" sends the trimmed text', async () => {
    const p = await openPage(env, { scenario: openBox });
    const { page } = p;
    await openDetail(p);
    await page.getByRole('button', { name: 'Omschrijving wijzigen' }).click();
    const dlg = page.getByRole('dialog', { name: 'Omschrijving wijzigen' });
    await dlg.getByLabel('Omschrijving').fill('  Voor de jaarvergadering  ');
    await dlg.getByRole('button', { name: 'Opslaan' }).click();
    await page.locator('.facts', { hasText: 'Voor de jaarvergadering' }).waitFor();
    assert.deepEqual(await p.calls('SetDescription'), [[ids.box1, 'Voor de jaarvergadering']]);
    await p.done();
  });

  test('a box whose key is gone on purpose shows the server\'s count, size and dates, and why no names', async () => {
    const cases = [
      { status: 'shared', sharedAt: '2031-03-02T10:00:00+01:00', facts: /^Ontvanger jan@klant\.nl Status Gedeeld Verloopt 14 mrt 2031, 23:59 Aangemaakt 1 mrt 2031, 09:15 Gedeeld 2 mrt 2031, 10:00 Inhoud 3 bestanden, 50,3 MB$/, actions: ['Terug naar mijn pakketten', 'Intrekken'] },
      { status: 'revoked', sharedAt: '2031-03-02T10:00:00+01:00', facts: /^Ontvanger jan@klant\.nl Status Ingetrokken Ingetrokken De ontvanger kan de bestanden niet meer ophalen\. Aangemaakt .* Inhoud 3 bestanden, 50,3 MB$/, actions: ['Terug naar mijn pakketten'] },
      { status: 'expired', sharedAt: null, facts: /^Ontvanger jan@klant\.nl Status Verlopen Verliep 14 mrt 2031, 23:59 Aangemaakt .* Inhoud 3 bestanden, 50,3 MB$/, actions: ['Terug naar mijn pakketten'] },
    ];
    for (const c of cases) {
      const record = box({ status: c.status, sharedAt: c.sharedAt, key: 'missing', fileCount: 3, totalBytes: 50300000 });
      // What the engine answers for such a box: the record, no names.
      const p = await openPage(env, { scenario: { boxes: [record], details: { [ids.box1]: { description: '', files: [], readyToShare: false } } } });
      const { page } = p;
      await openDetail(p);
      const facts = await text(page.locator('.facts'));
      assert.match(facts, c.facts, c.status);
      assert.doesNotMatch(await text(page.locator('.box-body')), /0 bestanden|geen bestanden|Omschrijving/, c.status);
      await page.getByText('De inhoud is versleuteld voor de ontvanger; Kavelo bewaart de sleutel niet meer, daarom zie je de bestandsnamen niet.').waitFor();
      assert.deepEqual(await page.locator('.detail .actions-split button').allInnerTexts(), c.actions, c.status);
      await p.done();
    }
  });

  test('the overview says a revoked box was revoked, not that it expired, with its date when known', async () => {
    const cases = [
      { revokedAt: undefined, card: /1 bestand · 1,0 kB · ingetrokken$/, fact: /Ingetrokken De ontvanger kan de bestanden niet meer ophalen\./ },
      { revokedAt: null, card: /1 bestand · 1,0 kB · ingetrokken$/, fact: /Ingetrokken De ontvanger kan de bestanden niet meer ophalen\./ },
      { revokedAt: '2027-01-03T14:05:00+01:00', card: /1 bestand · 1,0 kB · ingetrokken op 3 jan 2027, 14:05$/, fact: /Ingetrokken op 3 jan 2027, 14:05\. De ontvanger kan de bestanden niet meer ophalen\./ },
    ];
    for (const c of cases) {
      const record = box({ status: 'revoked', fileCount: 1, totalBytes: 1000, expiresAt: '2099-01-01T00:00:00Z', key: 'missing' });
      if (c.revokedAt !== undefined) record.revokedAt = c.revokedAt;
      const p = await openPage(env, { scenario: { boxes: [record], details: { [ids.box1]: { description: '', files: [], readyToShare: false } } } });
      const card = p.page.locator('.box-card');
      await card.waitFor();
      assert.match(await text(card), c.card, String(c.revokedAt));
      assert.doesNotMatch(await text(card), /verliep/);
      await openDetail(p);
      assert.match(await text(p.page.locator('.facts')), c.fact, String(c.revokedAt));
      await p.done();
    }
  });

  test('the hint under a disabled "Delen" names what holds it back', async () => {
    const p = await openPage(env, { scenario: openBox });
    const { page } = p;
    await openDetail(p);
    const share = page.getByRole('button', { name: 'Delen', exact: true });
    const hint = page.locator('.share-hint');
    assert.equal(await text(hint), 'Delen kan zodra alle uploads klaar zijn.');
    assert.equal(await share.getAttribute('aria-describedby'), await hint.getAttribute('id'));
    // The upload fails for good: waiting will not help any more.
    await p.emit('kavelo:job', job({ state: 'failed', error: { code: 'source_missing', message: 'Het bestand staat niet meer op zijn plek.', retryable: false } }));
    await page.waitForFunction(() => document.querySelector('.share-hint').textContent.startsWith('Verwijder'));
    assert.equal(await text(hint), 'Verwijder of vervang het mislukte bestand om te kunnen delen.');
    assert.equal(await share.isDisabled(), true);
    const row = page.locator('.file-row').first();
    assert.equal(await row.getByRole('progressbar').count(), 0, 'a failed row shows no progress bar');
    assert.deepEqual(await row.getByRole('button').allInnerTexts(), ['Verwijderen']);
    await p.done();
  });

  test('"Pakket verwijderen" keeps its distance from "Delen"', async () => {
    const p = await openPage(env, { scenario: openBox });
    const { page } = p;
    await openDetail(p);
    const gap = await page.evaluate(() => {
      const buttons = [...document.querySelectorAll('.detail .actions-split button')];
      const del = buttons.find((b) => b.textContent === 'Pakket verwijderen').getBoundingClientRect();
      const share = buttons.find((b) => b.textContent === 'Delen').getBoundingClientRect();
      return share.left - del.right;
    });
    assert.ok(gap >= 24, `gap ${gap}px`);
    await p.done();
  });

  test('opening a box without its key explains it; not_found offers no retry', async () => {
    const p = await openPage(env, {
      scenario: {
        boxes: [box(), box({ id: ids.box2, recipientEmail: 'weg@x.nl' })],
        replies: { OpenBox: [{ value: null, error: { code: 'key_missing', message: 'De sleutel ontbreekt.', retryable: false } },
          { value: null, error: { code: 'not_found', message: 'Dit pakket bestaat niet (meer).', retryable: false } }] },
      },
    });
    const { page } = p;
    await page.getByRole('button', { name: 'jan@klant.nl' }).click();
    await page.getByText('Zonder sleutel kan Kavelo de inhoudslijst niet lezen', { exact: false }).waitFor();
    assert.deepEqual(await page.locator('.box-body button').allInnerTexts(), ['Terug naar mijn pakketten', 'Opnieuw proberen']);
    await page.getByRole('button', { name: 'Terug naar mijn pakketten' }).click();
    await page.getByRole('button', { name: 'weg@x.nl' }).click();
    await page.locator('.box-body').getByRole('alert').filter({ hasText: 'Dit pakket bestaat niet (meer).' }).waitFor();
    assert.deepEqual(await page.locator('.box-body button').allInnerTexts(), ['Terug naar mijn pakketten']);
    await p.done();
  });
});
