// The recipient's page in headless Chromium, saving through its download
// worker: files at the chunk boundaries and one of 300 MiB, byte-exact,
// single and as one ZIP ("Alles downloaden", checked with Python's zipfile);
// a non-ASCII name; storage that answers 503 twice; and chunks that are
// altered, cut short, sealed under another key or without the last flag,
// each of which must end as a failed download, never a complete one.
//
//   KAVELO_DEVSERVER=build/devserver/kavelo-devserver node --test test/stream.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { download, fileSelectors, launch, openPage, sha256File } from './browser.mjs';
import { startProxy } from './proxy.mjs';
import { revokeBox, sendBox, startDevserver } from './sender.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DEVSERVER = process.env.KAVELO_DEVSERVER || path.join(here, '../../../build/devserver/kavelo-devserver');
const MiB = 1 << 20;
const DAMAGED = 'Dit bestand is onderweg beschadigd of de link klopt niet.';

let server;
let proxy;
let browser;

before(async () => {
  // Downloads are what these measure; the recipient's check in front of the
  // page has its own tests, and the demo passes both together.
  server = await startDevserver(DEVSERVER, ['--recipient-check', 'off']);
  proxy = await startProxy(server.origin);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await proxy?.close();
  await server?.stop();
});

const revoke = (boxId) => revokeBox(server.origin, boxId);

// Every request that reached the server: none may carry the key, and none
// may be a download address (the worker answers those itself).
function checkRequests(key) {
  for (const r of proxy.seen) {
    assert.ok(!r.text.includes(key), `the key went out with ${r.path}`);
    assert.ok(!r.path.startsWith('/recipient/dl/'), `the worker left ${r.path} to the server`);
  }
}

// Member name -> SHA-256 of an archive, after Python's zipfile has read every
// member and checked its CRC; also that members are stored with UTF-8 names.
function readZip(p) {
  const script = `
import hashlib, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad: sys.exit("bad member: " + bad)
out = {}
for i in z.infolist():
    if i.compress_type != zipfile.ZIP_STORED or not (i.flag_bits & 0x808 == 0x808): sys.exit("member not stored with descriptor and UTF-8: " + i.filename)
    h = hashlib.sha256()
    with z.open(i) as f:
        for b in iter(lambda: f.read(1 << 22), b""): h.update(b)
    out[i.filename] = h.hexdigest()
print(json.dumps(out))
`;
  return JSON.parse(execFileSync('python3', ['-c', script, p], { encoding: 'utf8' }));
}

describe('a box of sound files', () => {
  let box;
  let tab;
  before(async () => {
    box = await sendBox(server.origin, [
      { name: 'leeg.txt', size: 0 },
      { name: 'een.bin', size: 1 },
      { name: 'vier.bin', size: 4 * MiB },
      { name: 'vier-plus-een.bin', size: 4 * MiB + 1 },
      { name: 'Café ☕ “rapport” 2026.pdf', size: 12345, modified: '2026-03-04T05:06:08+01:00' },
      { name: 'groot.bin', size: 300 * MiB },
    ]);
    tab = await openPage(browser, proxy.origin + box.link);
  });
  after(async () => {
    await tab?.context.close();
  });

  test('each file saves byte-exact under its own name', async () => {
    const plus = box.files.find((f) => f.name === 'vier-plus-een.bin');
    // Storage is busy twice for one chunk: the third attempt gets it.
    proxy.rules.set(`/recipient/v1/boxes/${box.boxId}/files/${plus.id}/chunks/1`, { status503: 2, retryAfter: 1 });
    for (const f of box.files) {
      const s = fileSelectors(f.id);
      const r = await download(tab.page, s.button, s.state);
      assert.equal(r.failure, null, `${f.name}: ${r.failure}`);
      assert.equal(r.name, f.name);
      assert.equal(await sha256File(r.path), f.sha256, f.name);
      assert.equal(r.state, 'Opgeslagen.');
    }
    assert.equal(proxy.rules.get(`/recipient/v1/boxes/${box.boxId}/files/${plus.id}/chunks/1`).status503, 0);
    assert.deepEqual(tab.problems, []);
    checkRequests(box.key);
  });

  // A download that never comes fails this test by its time-out, not by hanging.
  test('two files started at once both save', { timeout: 120_000 }, async () => {
    const pick = box.files.filter((f) => f.name.startsWith('vier'));
    const downloads = [];
    let seen;
    const both = new Promise((resolve) => {
      seen = (d) => {
        downloads.push(d);
        if (downloads.length === pick.length) resolve();
      };
      tab.page.on('download', seen);
    });
    // In one go: the second starts while the first still waits for its answer.
    await tab.page.evaluate((sels) => { for (const s of sels) document.querySelector(s).click(); },
      pick.map((f) => fileSelectors(f.id).button));
    await both;
    for (const d of downloads) {
      assert.equal(await d.failure(), null, d.suggestedFilename());
      const f = pick.find((x) => x.name === d.suggestedFilename());
      assert.equal(await sha256File(await d.path()), f.sha256, f.name);
    }
    tab.page.off('download', seen);
  });

  test('without service workers the page saves from memory', async () => {
    const plain = await openPage(browser, proxy.origin + box.link, { serviceWorkers: 'block' });
    try {
      for (const f of box.files.filter((x) => x.name.startsWith('vier'))) {
        const s = fileSelectors(f.id);
        const r = await download(plain.page, s.button, s.state);
        assert.equal(r.failure, null, r.failure);
        assert.equal(r.name, f.name);
        assert.equal(await sha256File(r.path), f.sha256, f.name);
      }
      assert.deepEqual(plain.problems, []);
    } finally {
      await plain.context.close();
    }
  });

  test('"Alles downloaden" saves one ZIP whose members are byte-exact', async () => {
    const r = await download(tab.page, '#save-all', '#save-all-state');
    assert.equal(r.failure, null, r.failure);
    assert.equal(r.name, `kavelo-${box.boxId.slice(0, 8)}.zip`);
    const members = readZip(r.path);
    assert.deepEqual(members, Object.fromEntries(box.files.map((f) => [f.name, f.sha256])));
    assert.deepEqual(tab.problems, []);
    checkRequests(box.key);
  });
});

describe('a box with damaged files', () => {
  let box;
  let tab;
  const cases = [
    { name: 'veranderd.bin', size: 6 * MiB, rule: { flip: true } },
    { name: 'afgekapt.bin', size: 6 * MiB, rule: { cut: true } },
    { name: 'andere-sleutel.bin', size: 5 * MiB, wrongKey: true },
    { name: 'zonder-einde.bin', size: 5 * MiB, noLastFlag: true },
  ];
  before(async () => {
    box = await sendBox(server.origin, [{ name: 'goed.bin', size: 1000 }, ...cases]);
    for (const c of cases) {
      if (!c.rule) continue;
      const f = box.files.find((x) => x.name === c.name);
      // The second chunk, so that the download has begun when it fails.
      proxy.rules.set(`/recipient/v1/boxes/${box.boxId}/files/${f.id}/chunks/1`, c.rule);
    }
    tab = await openPage(browser, proxy.origin + box.link);
  });
  after(async () => {
    await tab?.context.close();
  });

  for (const c of cases) {
    test(`${c.name}: a failed download and the damage named`, async () => {
      const f = box.files.find((x) => x.name === c.name);
      const s = fileSelectors(f.id);
      const r = await download(tab.page, s.button, s.state);
      assert.notEqual(r.failure, null, 'the download completed');
      assert.equal(r.state, DAMAGED);
    });
  }

  test('"Alles downloaden" fails as a whole', async () => {
    const r = await download(tab.page, '#save-all', '#save-all-state');
    assert.notEqual(r.failure, null, 'the archive completed');
    assert.equal(r.state, DAMAGED);
    checkRequests(box.key);
  });

  test('a box revoked while its page is open: a failed download that says so', async () => {
    await revoke(box.boxId);
    const s = fileSelectors(box.files[0].id);
    const r = await download(tab.page, s.button, s.state);
    assert.notEqual(r.failure, null, 'the download completed');
    assert.equal(r.state, 'Dit pakket is ingetrokken door de afzender.');
    assert.deepEqual(tab.problems, []);
  });
});
