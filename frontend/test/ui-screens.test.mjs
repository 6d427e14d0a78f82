// Sign-in, settings and the upload queue in Chromium.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { box, ids, job, openPage, startEnv, text } from './support/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env?.close(); });

const offline = (over = {}) => ({ signedOut: true, status: { authMode: '', online: false, ...over } });

describe('sign-in screen', () => {
  test('follows the connection: connecting, then a retryable error, without user action', async () => {
    const p = await openPage(env, { scenario: offline() });
    const { page } = p;
    await page.getByText('Verbinding maken met de server van Kavelo…').waitFor();
    assert.equal(await page.locator('.server-line').innerText(), 'Server: https://kavelo.example.nl');
    const status = await p.fake(() => window.__fake.state.status);
    await p.emit('kavelo:status', { ...status, connectError: { code: 'offline', message: 'Geen verbinding met internet.', retryable: true } });
    await page.locator('.notice-warn', { hasText: 'Geen verbinding met internet.' }).waitFor();
    await page.getByText('De server van Kavelo is niet bereikbaar. Controleer je internetverbinding', { exact: false }).waitFor();
    // A real attempt may take a while: the button says it is busy meanwhile.
    await p.fake(() => window.__fake.hold('Reconnect'));
    await page.getByRole('button', { name: 'Opnieuw proberen' }).click();
    await page.waitForFunction(() => window.__fake.count('Reconnect') === 1);
    await page.locator('.login-body button[aria-busy="true"]', { hasText: 'Bezig…' }).waitFor();
    await page.waitForFunction(() => document.getElementById('live').textContent === 'Bezig…');
    await p.fake(() => window.__fake.releaseAll('Reconnect'));
    await page.waitForFunction(() => document.activeElement.textContent === 'Opnieuw proberen');
    await p.done();
  });

  test('a server error that needs the settings offers them unless the address is locked', async () => {
    const err = { code: 'server_invalid', message: 'Dit is geen Kavelo-server.', retryable: false };
    const p = await openPage(env, { scenario: offline({ connectError: err }) });
    await p.page.getByText('Controleer het adres van de server bij Instellingen.').waitFor();
    assert.deepEqual(await p.page.locator('.login-body button').allInnerTexts(), ['Instellingen', 'Opnieuw proberen']);
    await p.done();
    const q = await openPage(env, { scenario: offline({ connectError: err, serverLocked: true }) });
    await q.page.getByText('Het adres van de server is vastgelegd door je organisatie. Neem contact op met je beheerder.').waitFor();
    assert.deepEqual(await q.page.locator('.login-body button').allInnerTexts(), ['Opnieuw proberen']);
    await q.page.getByRole('button', { name: 'Instellingen' }).click();
    const field = q.page.getByLabel('Adres van de server');
    assert.equal(await field.isDisabled(), true);
    assert.equal(await q.page.getByRole('button', { name: 'Adres opslaan' }).isDisabled(), true);
    await q.page.getByText('Je organisatie heeft dit adres vastgelegd.').waitFor();
    await q.done();
  });

  test('development sign-in: a status change that shows nothing new keeps the typed address', async () => {
    const p = await openPage(env, { scenario: { signedOut: true, status: { authMode: 'dev' } } });
    const { page } = p;
    await page.getByText('Deze server staat in ontwikkelmodus', { exact: false }).waitFor();
    const email = page.getByLabel('E-mailadres');
    await email.fill('dev@exam');
    const status = await p.fake(() => window.__fake.state.status);
    await p.emit('kavelo:status', { ...status, online: false });
    await p.emit('kavelo:status', { ...status, online: true });
    // Events are handled while emit runs, so the screen has seen both by now.
    assert.equal(await email.inputValue(), 'dev@exam');
    await email.fill('  dev@example.nl ');
    await page.getByRole('button', { name: 'Inloggen', exact: true }).click();
    await page.locator('h1', { hasText: 'Mijn pakketten' }).waitFor();
    assert.deepEqual(await p.calls('SignInDev'), [['dev@example.nl']]);
    await p.done();
  });

  test('"Annuleren" during the browser sign-in returns to the idle screen without an error', async () => {
    const p = await openPage(env, { scenario: { signedOut: true, signInWaits: true } });
    const { page } = p;
    await page.getByRole('button', { name: 'Inloggen met Microsoft' }).click();
    await page.getByText('Ga verder in je browser. Dit venster gaat vanzelf door zodra je bent ingelogd.').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Annuleren');
    await page.getByRole('button', { name: 'Annuleren' }).click();
    await page.getByRole('button', { name: 'Inloggen met Microsoft' }).waitFor();
    assert.equal(await page.locator('.login .message-area').innerText(), '');
    assert.equal(await page.getByRole('alert').count(), 0);
    await p.done();
  });
});

describe('settings screen', () => {
  test('without the Explorer menu a tray change saves the Explorer setting unchanged', async () => {
    const p = await openPage(env, { scenario: { info: { explorerMenu: false }, settings: { explorerMenu: false, closeToTray: true } } });
    const { page } = p;
    await page.getByRole('button', { name: 'Instellingen' }).click();
    assert.equal(await page.getByLabel(/in het menu van de bestandsbeheerder/).count(), 0);
    assert.equal(await page.getByLabel('Adres van de server').isDisabled(), true);
    await page.getByText('Log uit om het adres te wijzigen.').waitFor();
    await page.getByText('Kavelo voor Windows, versie 1.4.0').waitFor();
    await page.getByLabel('Op de achtergrond doorwerken als ik het venster sluit').uncheck();
    await page.locator('.notice-ok', { hasText: 'De instellingen zijn bewaard.' }).waitFor();
    assert.deepEqual(await p.calls('SaveSettings'), [[false, false]]);
    await p.done();
  });

  test('the Explorer box and the server address when signed out', async () => {
    const p = await openPage(env, { scenario: { signedOut: true, info: { dev: true } } });
    const { page } = p;
    await page.getByRole('button', { name: 'Instellingen' }).click();
    await page.getByText('Kavelo voor Windows, versie 1.4.0 (ontwikkelbuild)').waitFor();
    const explorer = page.getByLabel('"Veilig delen met Kavelo" in het menu van de bestandsbeheerder');
    assert.equal(await explorer.isChecked(), true);
    await explorer.uncheck();
    await page.locator('.notice-ok', { hasText: 'De instellingen zijn bewaard.' }).waitFor();
    assert.deepEqual(await p.calls('SaveSettings'), [[false, true]]);
    const field = page.getByLabel('Adres van de server');
    await field.fill('  https://kavelo.bedrijf.nl  ');
    await page.getByRole('button', { name: 'Adres opslaan' }).click();
    await page.locator('.notice-ok', { hasText: 'Het adres van de server is gewijzigd.' }).waitFor();
    assert.deepEqual(await p.calls('SetServer'), [['https://kavelo.bedrijf.nl']]);
    assert.deepEqual(await page.locator('.actions-split button').allInnerTexts(), ['Terug', 'Kavelo afsluiten']);
    await p.done();
  });

  test('the address: Enter saves, an error is brought into view and read out, the development rule is named', async () => {
    const refused = { value: null, error: { code: 'server_invalid', message: 'Het adres van de server klopt niet. Het moet beginnen met https://.', retryable: false } };
    const cases = [
      { dev: false, extra: null },
      { dev: true, extra: 'Dit is een ontwikkelbuild: een server op deze computer mag ook met http:// (bijvoorbeeld http://127.0.0.1:8080).' },
    ];
    for (const { dev, extra } of cases) {
      const p = await openPage(env, { scenario: { signedOut: true, info: { dev }, replies: { SetServer: [refused, { value: {}, error: null }] } }, viewport: { width: 560, height: 480 } });
      const { page } = p;
      await page.getByRole('button', { name: 'Instellingen' }).click();
      const hint = await text(page.locator('.field', { has: page.getByLabel('Adres van de server') }).locator('.hint'));
      assert.equal(hint.includes('http://'), dev, `dev ${dev}: ${hint}`);
      const field = page.getByLabel('Adres van de server');
      // Scrolled down to the field, as a user is who just typed there.
      await page.getByRole('button', { name: 'Kavelo afsluiten' }).scrollIntoViewIfNeeded();
      await field.fill('http://127.0.0.1:9');
      await field.press('Enter');
      const alert = page.locator('.settings .message-area').getByRole('alert');
      await alert.waitFor();
      assert.deepEqual(await p.calls('SetServer'), [['http://127.0.0.1:9']]);
      const said = await text(alert);
      assert.ok(said.startsWith('Het adres van de server klopt niet.'), said);
      assert.equal(extra ? said.includes(extra) : !said.includes('ontwikkelbuild'), true, said);
      const place = await alert.evaluate((n) => {
        const r = n.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, height: window.innerHeight };
      });
      assert.ok(place.top >= 0 && place.bottom <= place.height, `the error is on screen: ${JSON.stringify(place)}`);
      await page.waitForFunction(() => document.getElementById('live').textContent.startsWith('Het adres van de server klopt niet.'));
      await field.press('Enter');
      await page.locator('.notice-ok', { hasText: 'Het adres van de server is gewijzigd.' }).waitFor();
      await p.done();
    }
  });

  test('saving an address says whether a Kavelo server answers there', async () => {
    const status = (over) => ({ value: {
      version: '1.4.0', serverUrl: 'https://kavelo.bedrijf.nl', serverLocked: false, authMode: '', online: false,
      connectError: null, account: null, savedAccount: null, graph: 'none', files: 'unknown',
      limits: { chunkSize: 0, maxFileBytes: 0, maxBoxBytes: 0, maxExpiryDays: 0 }, ...over }, error: null });
    const cases = [
      { reconnect: status({ authMode: 'entra', online: true }), kind: 'ok', said: 'Het adres van de server is gewijzigd.' },
      { reconnect: status({ connectError: { code: 'offline', message: 'Geen verbinding met de server.', retryable: true } }), kind: 'warn',
        said: 'Het adres is opgeslagen, maar de server op dit adres antwoordt nog niet. Kavelo probeert het vanzelf opnieuw.' },
      { reconnect: { value: null, error: { code: 'internal', message: 'Er ging iets mis.', retryable: false } }, kind: 'warn',
        said: 'Het adres is opgeslagen, maar de server op dit adres antwoordt nog niet. Kavelo probeert het vanzelf opnieuw.' },
      { reconnect: status({ online: true, connectError: { code: 'server_invalid', message: 'Op dit adres staat geen bruikbare Kavelo-server.', retryable: false } }), kind: 'warn',
        said: 'Het adres is opgeslagen. Op dit adres staat geen bruikbare Kavelo-server.' },
    ];
    for (const c of cases) {
      const p = await openPage(env, { scenario: { signedOut: true, replies: { Reconnect: c.reconnect } } });
      const { page } = p;
      await page.getByRole('button', { name: 'Instellingen' }).click();
      await page.getByLabel('Adres van de server').fill('https://kavelo.bedrijf.nl');
      await page.getByRole('button', { name: 'Adres opslaan' }).click();
      const said = page.locator(`.settings .message-area .notice-${c.kind}`);
      await said.waitFor();
      assert.equal(await text(said), c.said);
      assert.deepEqual(await p.calls('SetServer'), [['https://kavelo.bedrijf.nl']]);
      await page.waitForFunction(() => document.getElementById('live').textContent.startsWith('Het adres'));
      await p.done();
    }
  });

  test('quitting asks first only while uploads run', async () => {
    const p = await openPage(env);
    await p.page.getByRole('button', { name: 'Instellingen' }).click();
    await p.page.getByRole('button', { name: 'Kavelo afsluiten' }).click();
    await p.page.waitForFunction(() => window.__fake.state.quit === true);
    assert.equal(await p.page.locator('dialog').count(), 0);
    await p.done();

    const q = await openPage(env, { scenario: { jobs: [job()] } });
    await q.page.getByRole('button', { name: 'Instellingen' }).click();
    await q.page.getByRole('button', { name: 'Kavelo afsluiten' }).click();
    const ask = q.page.getByRole('dialog', { name: 'Kavelo afsluiten?' });
    await ask.getByText('Er lopen nog uploads. Als je afsluit, gaan ze verder zodra je Kavelo weer opent.').waitFor();
    await q.page.keyboard.press('Escape');
    await ask.waitFor({ state: 'detached' });
    assert.equal(await q.fake(() => window.__fake.state.quit), false);
    await q.page.getByRole('button', { name: 'Kavelo afsluiten' }).click();
    await ask.getByRole('button', { name: 'Afsluiten' }).click();
    await q.page.waitForFunction(() => window.__fake.state.quit === true);
    await q.done();
  });
});

describe('queue screen', () => {
  const jobs = [
    job({ id: ids.file2, name: 'later.pdf', addedAt: '2031-03-01T11:00:00+01:00', state: 'uploading' }),
    job({ id: ids.file1, name: 'weg.pdf', addedAt: '2031-03-01T09:00:00+01:00', state: 'failed', error: { code: 'source_missing', message: 'Het bestand staat niet meer op zijn plek.', retryable: false } }),
    job({ id: ids.file3, name: 'anders.pdf', addedAt: '2031-03-01T10:00:00+01:00', state: 'failed', error: { code: 'source_changed', message: 'Het bestand is gewijzigd.', retryable: false } }),
  ];

  test('rows in order of adding, actions per state, and a box link', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], jobs } });
    const { page } = p;
    await page.getByRole('button', { name: 'Wachtrij', exact: true }).click();
    const rows = page.locator('.job-row');
    assert.deepEqual(await rows.locator('.row-name').allInnerTexts(), ['weg.pdf', 'anders.pdf', 'later.pdf']);
    assert.deepEqual(await rows.nth(0).getByRole('button').allInnerTexts(), ['Pakket openen', 'Verwijderen']);
    assert.equal(await rows.nth(0).getAttribute('class'), 'row job-row problem');
    assert.match(await text(rows.nth(0)), /Het bestand staat niet meer op zijn plek\./);
    assert.deepEqual(await rows.nth(1).getByRole('button').allInnerTexts(), ['Opnieuw uploaden', 'Pakket openen', 'Verwijderen']);
    await rows.nth(1).getByRole('button', { name: 'Opnieuw uploaden: anders.pdf' }).click();
    await page.waitForFunction(() => window.__fake.count('RestartJob') === 1);
    assert.deepEqual(await p.calls('RestartJob'), [[ids.file3]]);
    await rows.nth(2).getByRole('button', { name: 'Pakket openen van later.pdf' }).click();
    await page.locator('h1', { hasText: 'Pakket voor jan@klant.nl' }).waitFor();
    await p.done();
  });

  test('a waiting job can be tried now; a failed one can be removed and shows no progress bar', async () => {
    const p = await openPage(env, {
      scenario: {
        boxes: [box()],
        jobs: [
          job({ id: ids.file1, name: 'wacht.pdf', state: 'waiting', wait: 'offline' }),
          job({ id: ids.file2, name: 'mislukt.pdf', sentBytes: 100, state: 'failed', addedAt: '2031-03-01T11:00:00+01:00', error: { code: 'upload_failed', message: 'De opslag weigerde het bestand.', retryable: false } }),
        ],
        hold: ['ResumeJob'],
      },
    });
    const { page } = p;
    await page.getByRole('button', { name: 'Wachtrij tonen' }).click();
    const rows = page.locator('.job-row');
    assert.deepEqual(await rows.nth(0).getByRole('button').allInnerTexts(), ['Pauzeren', 'Nu proberen', 'Pakket openen']);
    assert.equal(await rows.nth(0).getByRole('progressbar').count(), 1);
    assert.equal(await rows.nth(1).getByRole('progressbar').count(), 0, 'a failed row shows no bar');
    assert.deepEqual(await rows.nth(1).getByRole('button').allInnerTexts(), ['Opnieuw proberen', 'Pakket openen', 'Verwijderen']);

    // "Nu proberen" says it is busy until its call is answered.
    const now = rows.nth(0).getByRole('button', { name: 'Nu proberen: wacht.pdf' });
    await now.click();
    await page.waitForFunction(() => window.__fake.heldCount('ResumeJob') === 1);
    assert.equal(await now.innerText(), 'Bezig…');
    assert.equal(await now.isDisabled(), true);
    await p.fake(() => window.__fake.releaseAll('ResumeJob'));
    await page.waitForFunction(() => !document.querySelector('[aria-label="Nu proberen: wacht.pdf"]').disabled);
    assert.equal(await now.innerText(), 'Nu proberen');
    assert.deepEqual(await p.calls('ResumeJob'), [[ids.file1]]);

    // Removing asks first and takes the file out of its box.
    await rows.nth(1).getByRole('button', { name: 'Verwijderen: mislukt.pdf' }).click();
    const ask = page.getByRole('dialog', { name: 'Bestand verwijderen?' });
    await ask.getByText('"mislukt.pdf" gaat uit het pakket en van de server.').waitFor();
    await ask.getByRole('button', { name: 'Verwijderen' }).click();
    await page.waitForFunction(() => window.__fake.count('RemoveFile') === 1);
    assert.deepEqual(await p.calls('RemoveFile'), [[ids.box1, ids.file2]]);
    // A job that fails while shown loses its bar and gains "Verwijderen".
    await p.emit('kavelo:job', job({ id: ids.file1, name: 'wacht.pdf', state: 'failed', error: { code: 'source_missing', message: 'Weg.', retryable: false } }));
    await rows.nth(0).getByRole('button', { name: 'Verwijderen: wacht.pdf' }).waitFor();
    assert.equal(await rows.nth(0).getByRole('progressbar').count(), 0);
    await p.done();
  });

  test('uploading to paused swaps the button, progress leaves it and its focus in place', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], jobs: [job()] } });
    const { page } = p;
    await page.getByRole('button', { name: 'Wachtrij tonen' }).click();
    const row = page.locator('.job-row');
    await p.emit('kavelo:job', job({ state: 'paused', sentBytes: 60 }));
    const resume = row.getByRole('button', { name: 'Hervatten: jaarverslag.pdf' });
    await resume.focus();
    await p.emit('kavelo:job', job({ state: 'paused', sentBytes: 61 }));
    await page.waitForFunction(() => document.querySelector('.job-row .row-status').textContent === 'Gepauzeerd op 61%');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Hervatten: jaarverslag.pdf');
    // A job not yet shown redraws the list.
    await p.emit('kavelo:job', job({ id: ids.file2, name: 'nieuw.pdf', addedAt: '2031-03-02T10:00:00+01:00', state: 'queued' }));
    await row.nth(1).getByText('In de wachtrij').waitFor();
    await p.done();
  });

  test('with no jobs: the empty text, and no "Wachtrij" in the header', async () => {
    const p = await openPage(env, { scenario: { jobs: [job()] } });
    const { page } = p;
    await page.getByRole('button', { name: 'Wachtrij', exact: true }).click();
    await p.emit('kavelo:job.gone', { id: ids.file1, boxId: ids.box1, done: true });
    await page.getByText('Er lopen geen uploads.').waitFor();
    assert.deepEqual(await page.locator('#nav button').allInnerTexts(), ['Mijn pakketten', 'Instellingen', 'Uitloggen']);
    await p.done();
  });
});
