// Offers from outside and the share dialog in Chromium.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { box, ids, offer, openPage, startEnv, text } from './support/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env?.close(); });

const dialogNamed = (page, name) => page.getByRole('dialog', { name });
const offerDialog = (page) => dialogNamed(page, 'Bestanden aangeboden');

// Methods an offer may cause on the engine: none of them may run before
// the user said "Doorgaan".
const ACTING = ['DescribeOffer', 'ListBoxes', 'AcceptOffer', 'CreateBox', 'DiscardOffer', 'SignIn'];
async function actingCalls(p) {
  return p.page.evaluate((names) => window.__fake.calls.filter((c) => names.includes(c.method)).map((c) => c.method), ACTING);
}

describe('offer flow', () => {
  test('an outside offer does nothing until "Doorgaan" and adds only after the second press', async () => {
    const p = await openPage(env, { scenario: { boxes: [box({ fileCount: 3 })] } });
    const { page } = p;
    await page.locator('.box-card').waitFor();
    const before = await actingCalls(p);
    const shellOffer = offer({
      items: [
        { index: 0, name: 'offerte.pdf', size: 5000, path: '/home/anna/offerte.pdf', reject: '' },
        { index: 1, name: 'Foto\'s', size: 0, path: '/home/anna/Foto\'s', reject: 'folder' },
      ],
    });
    await p.fake((o) => { window.__fake.state.offers.push(o); }, shellOffer);
    await p.emit('kavelo:offer', shellOffer);
    const dlg = offerDialog(page);
    await dlg.waitFor();
    assert.match(await text(dlg), /Er zijn 2 bestanden van deze computer aangeboden\. Wil je die veilig delen\?/);
    assert.match(await text(dlg), /offerte\.pdf · 5,0 kB/);
    assert.match(await text(dlg), /Foto's · kan niet mee: een map kan niet in een pakket/);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Annuleren');
    assert.deepEqual(await actingCalls(p), before, 'nothing asked of the engine at step one');

    await dlg.getByRole('button', { name: 'Doorgaan' }).click();
    const group = dlg.getByRole('group', { name: 'In welk pakket?' });
    await group.waitFor();
    assert.match(await text(group), /jan@klant\.nl · 3 bestanden · verloopt 14 mrt 2031/);
    assert.equal(await dlg.getByRole('radio', { checked: true }).count(), 0, 'nothing preselected off the box screen');
    const add = dlg.getByRole('button', { name: '1 bestand toevoegen' });
    await add.click();
    await dlg.getByRole('alert').filter({ hasText: 'Kies eerst een pakket.' }).waitFor();
    assert.equal(await p.fake(() => window.__fake.count('AcceptOffer')), 0);

    await dlg.getByRole('radio', { name: /jan@klant\.nl/ }).check();
    await add.click();
    await page.locator('h1', { hasText: 'Pakket voor jan@klant.nl' }).waitFor();
    assert.deepEqual(await p.calls('AcceptOffer'), [['offer-1', ids.box1]]);
    assert.equal(await page.locator('dialog').count(), 0);
    await page.locator('#notices .notice-warn', { hasText: '1 bestand toegevoegd. Niet toegevoegd: Foto\'s (een map kan niet in een pakket).' }).waitFor();
    assert.equal(await p.fake(() => window.__fake.count('DiscardOffer')), 0, 'an accepted offer is not discarded');
    await p.done();
  });

  test('drop and dialog offers never open the offer dialog', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()] } });
    await p.emit('kavelo:offer', offer({ id: 'o-drop', origin: 'drop' }));
    await p.emit('kavelo:offer', offer({ id: 'o-dialog', origin: 'dialog' }));
    await p.page.locator('.box-card').waitFor();
    assert.equal(await p.page.locator('dialog').count(), 0);
    await p.done();
  });

  test('Escape at step one discards the offer; the next queued offer follows', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()], offers: [offer({ id: 'o1' }), offer({ id: 'o2', origin: 'vidiror', kind: 'sharepoint', described: false, items: [{ index: 0, name: '', size: 0, path: '', reject: '' }] }), offer({ id: 'o3' })] } });
    const { page } = p;
    const dlg = offerDialog(page);
    await dlg.waitFor();
    assert.match(await text(dlg), /van deze computer/);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__fake.count('DiscardOffer') === 1);
    // The second: a SharePoint offer, not yet described, so no item list.
    await dlg.getByText('Er is 1 bestand uit SharePoint aangeboden. Wil je dat veilig delen?').waitFor();
    assert.equal(await dlg.locator('.item-list').count(), 0);
    await dlg.getByRole('button', { name: 'Annuleren' }).click();
    await page.waitForFunction(() => window.__fake.count('DiscardOffer') === 2);
    await dlg.getByText('Er is 1 bestand van deze computer aangeboden. Wil je dat veilig delen?').waitFor();
    assert.deepEqual(await p.calls('DiscardOffer'), [['o1'], ['o2']]);
    assert.equal(await page.locator('dialog').count(), 1, 'one offer dialog at a time');
    await p.done();
  });

  test('"Doorgaan" while signed out waits for the sign-in, then shows step two directly', async () => {
    const sp = offer({ id: 'sp1', origin: 'vidiror', kind: 'sharepoint', described: false, items: [{ index: 0, name: '', size: 0, path: '', reject: '' }] });
    const p = await openPage(env, { scenario: { signedOut: true, boxes: [], offers: [sp] } });
    const { page } = p;
    const dlg = offerDialog(page);
    await dlg.getByRole('button', { name: 'Doorgaan' }).click();
    await dlg.waitFor({ state: 'detached' });
    await page.getByText('Er staat 1 aanbod met bestanden klaar. Log in om verder te gaan.').waitFor();
    assert.equal(await p.fake(() => window.__fake.count('DiscardOffer')), 0);
    assert.equal(await page.locator('dialog').count(), 0);

    await page.getByRole('button', { name: 'Inloggen met Microsoft' }).click();
    await dlg.getByRole('group', { name: 'In welk pakket?' }).waitFor();
    assert.deepEqual(await p.calls('DescribeOffer'), [['sp1']]);
    assert.match(await text(dlg), /Deze bestanden uit SharePoint zijn aangeboden: bestand-0\.pdf · 4,1 kB/);
    // No boxes: "Nieuw pakket" is chosen and its fields show.
    assert.equal(await dlg.getByRole('radio', { name: 'Nieuw pakket' }).isChecked(), true);
    await dlg.getByLabel('E-mailadres van de ontvanger').fill('Klant@Voorbeeld.NL');
    // A failing accept after the box was made must not make a second box.
    await p.fake(() => window.__fake.reply('AcceptOffer', [{ value: null, error: { code: 'offline', message: 'Geen verbinding.', retryable: true } }]));
    await dlg.getByRole('button', { name: '1 bestand toevoegen' }).click();
    await dlg.getByRole('alert').filter({ hasText: 'Geen verbinding.' }).waitFor();
    await p.fake(() => window.__fake.unfix('AcceptOffer'));
    // Enter in the address field adds, as the button does.
    await dlg.getByLabel('E-mailadres van de ontvanger').press('Enter');
    await page.locator('h1', { hasText: 'Pakket voor klant@voorbeeld.nl' }).waitFor();
    assert.equal(await p.fake(() => window.__fake.count('CreateBox')), 1);
    assert.equal(await p.fake(() => window.__fake.count('AcceptOffer')), 2);
    await p.done();
  });

  test('an offer that came during the start shows once started, preselecting the open box', async () => {
    const p = await openPage(env, { scenario: { boxes: [box(), box({ id: ids.box2, recipientEmail: 'b@x.nl' })], hold: ['Offers'] } });
    const { page } = p;
    await page.waitForFunction(() => window.__fake.heldCount('Offers') === 1);
    // Open the second box while the start still waits for the offers.
    await page.getByRole('button', { name: 'b@x.nl' }).click();
    await page.locator('h1', { hasText: 'Pakket voor b@x.nl' }).waitFor();
    await p.emit('kavelo:offer', offer({ id: 'early' }));
    await p.fake((o) => window.__fake.release('Offers', { value: [o], error: null }), offer({ id: 'early' }));
    const dlg = offerDialog(page);
    await dlg.getByRole('button', { name: 'Doorgaan' }).click();
    await dlg.getByRole('radio', { name: /b@x\.nl/ }).waitFor();
    assert.equal(await dlg.getByRole('radio', { name: /b@x\.nl/ }).isChecked(), true);
    assert.equal(await page.locator('dialog').count(), 1);
    await p.done();
  });

  test('an offer replaced by the engine updates in place; one with only rejected items can only be cancelled', async () => {
    const p = await openPage(env, { scenario: { boxes: [box()] } });
    const { page } = p;
    await page.locator('.box-card').waitFor();
    await p.emit('kavelo:offer', offer({ id: 'r1', described: false, kind: 'sharepoint', origin: 'vidiror', items: [{ index: 0, name: '', size: 0, path: '', reject: '' }] }));
    const dlg = offerDialog(page);
    await dlg.waitFor();
    assert.equal(await dlg.locator('.item-list').count(), 0);
    const described = offer({ id: 'r1', kind: 'sharepoint', origin: 'vidiror', items: [{ index: 0, name: 'geheim.docx', size: 10, path: '', reject: 'no_access' }] });
    await p.emit('kavelo:offer', described);
    await dlg.getByText('geheim.docx · kan niet mee: je hebt geen toegang').waitFor();
    assert.equal(await page.locator('dialog').count(), 1);
    await dlg.getByRole('button', { name: 'Doorgaan' }).click();
    await dlg.getByText('Geen van de aangeboden bestanden kan in een pakket.').waitFor();
    assert.deepEqual(await dlg.getByRole('button').allInnerTexts(), ['Annuleren']);
    assert.equal(await p.fake(() => window.__fake.count('DescribeOffer')), 0, 'a described offer is not described again');
    await p.emit('kavelo:offer.gone', { id: 'r1' });
    await dlg.waitFor({ state: 'detached' });
    assert.equal(await p.fake(() => window.__fake.count('DiscardOffer')), 0, 'a gone offer is not discarded');
    await p.done();
  });

  test('describe asking for consent offers it, and retries after', async () => {
    const sp = offer({ id: 'c1', origin: 'vidiror', kind: 'sharepoint', described: false, items: [{ index: 0, name: '', size: 0, path: '', reject: '' }] });
    const p = await openPage(env, {
      scenario: {
        boxes: [box()], offers: [sp],
        replies: { DescribeOffer: [{ value: null, error: { code: 'files_consent', message: 'Toestemming ontbreekt.', retryable: false } }, { value: { ...sp, described: true, items: [{ index: 0, name: 'plan.xlsx', size: 300, path: '', reject: '' }] }, error: null }] },
      },
    });
    const dlg = offerDialog(p.page);
    await dlg.getByRole('button', { name: 'Doorgaan' }).click();
    await dlg.getByText('Om deze bestanden te lezen heeft Kavelo één keer je toestemming nodig voor SharePoint.', { exact: false }).waitFor();
    await dlg.getByRole('button', { name: 'Toestemming geven' }).click();
    await dlg.getByText('plan.xlsx · 300 bytes').waitFor();
    assert.equal(await p.fake(() => window.__fake.count('GrantFiles')), 1);
    await p.done();
  });
});

describe('share dialog', () => {
  const ready = {
    boxes: [box({ fileCount: 1, totalBytes: 10 })],
    details: { [ids.box1]: { files: [{ fileId: ids.file1, name: 'a.pdf', size: 10, source: 'local', modified: null, state: 'complete', jobId: '' }], readyToShare: true } },
  };

  async function shareBox(p) {
    const { page } = p;
    await page.getByRole('button', { name: 'jan@klant.nl' }).click();
    await page.getByRole('button', { name: 'Delen', exact: true }).click();
    const confirm = dialogNamed(page, 'Pakket delen?');
    await confirm.getByText('Na het delen kun je niets meer toevoegen of wijzigen. jan@klant.nl kan de bestanden ophalen tot 14 mrt 2031, 23:59.').waitFor();
    await confirm.getByRole('button', { name: 'Delen' }).click();
    const dlg = dialogNamed(page, 'Het pakket is gedeeld');
    await dlg.waitFor();
    return dlg;
  }

  test('mail, then "Klaar" finishes without asking', async () => {
    const p = await openPage(env, { scenario: ready });
    const dlg = await shareBox(p);
    assert.match(await text(dlg), /De ontvanger \(jan@klant\.nl\) heeft de link nodig om de bestanden op te halen\./);
    assert.deepEqual(await dlg.locator('.btn-primary').allInnerTexts(), ['Mail versturen', 'Klaar']);
    assert.equal(await p.page.evaluate(() => document.activeElement.textContent), 'Mail versturen', 'the first control has the focus');
    // What "Klaar" does is said at normal size, beside the button.
    const finish = dlg.locator('.share-finish');
    assert.match(await text(finish), /daarna is de link niet meer op te vragen\. Klaar$/);
    const [said, body] = await p.page.evaluate(() => [
      getComputedStyle(document.querySelector('.share-finish p')).fontSize, getComputedStyle(document.body).fontSize]);
    assert.equal(said, body);
    await dlg.getByRole('button', { name: 'Mail versturen' }).click();
    await dlg.getByText('De link is gemaild naar jan@klant.nl.').waitFor();
    assert.deepEqual(await p.calls('SendShareMail'), [[ids.box1, 'jan@klant.nl']]);
    assert.equal(await dlg.locator('input').count(), 0, 'mailing brings no link into the page');
    await dlg.getByRole('button', { name: 'Klaar' }).click();
    await dlg.waitFor({ state: 'detached' });
    assert.deepEqual(await p.calls('FinishShare'), [[ids.box1, false]]);
    await p.page.waitForFunction(() => window.__fake.count('OpenBox') >= 2);
    await p.done();
  });

  test('without mail: "Link kopiëren" is primary; "Klaar" unused asks first; "Link tonen" shows the link selected', async () => {
    const p = await openPage(env, { scenario: { ...ready, status: { graph: 'interaction' } } });
    const { page } = p;
    const dlg = await shareBox(p);
    assert.equal(await dlg.getByRole('button', { name: 'Mail versturen' }).count(), 0);
    await dlg.getByText('Mailen vanuit Kavelo kan nu niet. Kopieer de link en verstuur hem zelf.').waitFor();
    assert.deepEqual(await dlg.locator('.btn-primary').allInnerTexts(), ['Link kopiëren', 'Klaar']);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Link kopiëren', 'the first control has the focus');

    await dlg.getByRole('button', { name: 'Klaar' }).click();
    const ask = dialogNamed(page, 'Afronden zonder de link?');
    await ask.getByText('Je hebt de link nog niet verstuurd, gekopieerd of bekeken.', { exact: false }).waitFor();
    await ask.getByRole('button', { name: 'Annuleren' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(await dlg.isVisible(), true, 'a cancel keeps the share dialog');

    await dlg.getByRole('button', { name: 'Link tonen' }).click();
    const field = dlg.getByLabel('Link voor de ontvanger');
    await field.waitFor();
    assert.match(await field.inputValue(), /^https:\/\/kavelo\.example\.nl\/d\/.+#k=/);
    assert.equal(await field.getAttribute('readonly'), '');
    assert.equal(await page.evaluate(() => {
      const a = document.activeElement;
      return a.tagName === 'INPUT' && a.selectionStart === 0 && a.selectionEnd === a.value.length;
    }), true);

    await page.keyboard.press('Escape');
    await dlg.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.body.textContent.includes('#k=') || [...document.querySelectorAll('input')].some((i) => i.value.includes('#k='))), false);
    await page.getByText('Het delen is nog niet afgerond', { exact: false }).waitFor();
    await p.done();
  });

  test('"Toch afronden" finishes with force', async () => {
    const p = await openPage(env, { scenario: ready });
    const { page } = p;
    const dlg = await shareBox(p);
    await dlg.getByRole('button', { name: 'Klaar' }).click();
    await dialogNamed(page, 'Afronden zonder de link?').getByRole('button', { name: 'Toch afronden' }).click();
    await dlg.waitFor({ state: 'detached' });
    assert.deepEqual(await p.calls('FinishShare'), [[ids.box1, false], [ids.box1, true]]);
    await p.done();
  });
});
