// The recipient's page saving large files in headless Chromium, against a
// release kavelo-devserver:
//   recipient_download_peak_rss      growth of the browser's processes (summed
//                                    RSS, sampled) over their idle value while
//                                    a 1 GiB file downloads, in MiB
//   recipient_download_4g_peak_rss   the same for a 4 GiB file
//   recipient_vs_fetch               the download's throughput against plain
//                                    fetch()es of the same sealed chunks (as
//                                    many in flight) in the same browser
//   recipient_download               the download's throughput, MiB/s
//   recipient_fetch_peak_rss         for comparison, the growth while the
//                                    plain fetch()es of the same chunks run
// These drive the browser with Playwright, as the page's tests do. A browser
// under Playwright keeps a copy of every response body for its inspector
// (up to 200 MB per page and per worker), which costs memory and time that a
// recipient's browser does not spend; the same figures with "_bare" after
// "recipient_download", "recipient_vs_fetch" and "recipient_fetch" (e.g.
// recipient_download_bare_peak_rss, recipient_vs_fetch_bare) are measured in
// a browser driven without it (devserver/page/test/bare.mjs).
// Every download is checked byte-exact against what was sent. Standard error
// also tells, per kind of process (renderer, browser, network service ...),
// how much each grew, so that what holds the memory shows.
//   node bench/recipient_bench.mjs DEVSERVER [--only=TEXT]
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBare } from '../devserver/page/test/bare.mjs';
import { download, fileSelectors, launch, openPage, sha256File } from '../devserver/page/test/browser.mjs';
import { sendBox, startDevserver } from '../devserver/page/test/sender.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const devserverBin = args.find((a) => !a.startsWith('--')) || path.join(here, '../build-release/devserver/kavelo-devserver');
const only = (args.find((a) => a.startsWith('--only=')) || '--only=').slice(7);
const wants = (name) => name.includes(only);
const GiB = 2 ** 30;
const MiB = 2 ** 20;
const PAGE = 4096;

function figure(name, value, unit) {
  console.log(`bench: ${name}: ${value} ${unit}`);
}

// What a process of the browser is: its --type (renderer, gpu-process ...),
// for utility processes the service they run; the browser itself has none.
function processKind(pid) {
  const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  const type = (args.find((a) => a.startsWith('--type=')) || '--type=browser').slice(7);
  const sub = (args.find((a) => a.startsWith('--utility-sub-type=')) || '').split('.').pop();
  return sub ? `${type}:${sub}` : type;
}

// Resident memory of the browser, started by this process, and all its
// descendants: {total, kinds} in bytes, kinds by processKind (summed over
// the processes of a kind).
function treeRSS() {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      // ended meanwhile
    }
  }
  const comm = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8'); } catch { return ''; } };
  let total = 0;
  const kinds = new Map();
  const todo = (children.get(process.pid) || []).filter((pid) => comm(pid).startsWith('chrom'));
  while (todo.length) {
    const pid = todo.pop();
    try {
      const rss = Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * PAGE;
      const kind = processKind(pid);
      total += rss;
      kinds.set(kind, (kinds.get(kind) || 0) + rss);
    } catch {
      continue;
    }
    todo.push(...(children.get(pid) || []));
  }
  return { total, kinds };
}

// The highest of each figure of `a` and `b` (treeRSS results).
function highest(a, b) {
  const kinds = new Map(a.kinds);
  for (const [k, v] of b.kinds) kinds.set(k, Math.max(kinds.get(k) || 0, v));
  return { total: Math.max(a.total, b.total), kinds };
}

// Samples the browser every 100 ms until stop() is called; stop() gives the peaks.
function sampler() {
  let peak = treeRSS();
  const t = setInterval(() => { peak = highest(peak, treeRSS()); }, 100);
  return () => {
    clearInterval(t);
    return highest(peak, treeRSS());
  };
}

// The lowest of ten samples a tenth of a second apart.
async function idleRSS() {
  let low = null;
  for (let i = 0; i < 10; i++) {
    const now = treeRSS();
    if (!low || now.total < low.total) low = now;
    await new Promise((r) => setTimeout(r, 100));
  }
  return low;
}

// The growth of the peaks over the idle figures, in MiB: {total, kinds}.
function growthOf(peak, idle) {
  const kinds = new Map();
  for (const [k, v] of peak.kinds) kinds.set(k, (v - (idle.kinds.get(k) || 0)) / MiB);
  return { total: (peak.total - idle.total) / MiB, kinds };
}

// "renderer 180, browser 12, ...": where the growth was, largest first.
function byKind(growth) {
  return [...growth.kinds].filter(([, v]) => v >= 1).sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
}

// Downloads `file` through the page; returns {seconds, growth, kinds} after
// checking the saved bytes.
async function measuredDownload(tab, file) {
  const idle = await idleRSS();
  if (idle.total === 0) throw new Error('the browser\'s processes are not found');
  const stop = sampler();
  const s = fileSelectors(file.id);
  const t0 = performance.now();
  const r = await tab.download(s.button, s.state, 1_800_000);
  const seconds = (performance.now() - t0) / 1000;
  const peak = stop();
  if (r.failure) throw new Error(`${file.name}: the download failed: ${r.failure}`);
  const same = (await sha256File(r.path)) === file.sha256;
  rmSync(r.path, { force: true });
  if (!same) throw new Error(`${file.name}: the download differs from what was sent`);
  const g = growthOf(peak, idle);
  return { seconds, growth: g.total, kinds: byKind(g) };
}

// Plain fetch()es of the file's sealed chunks, six in flight as the
// download asks for, bodies read and dropped; {seconds, growth, kinds}.
async function plainFetch(tab, boxId, file) {
  const idle = await idleRSS();
  const stop = sampler();
  const seconds = await tab.evaluate(async ({ boxId, id, chunks }) => {
    const t0 = performance.now();
    let next = 0;
    const worker = async () => {
      while (next < chunks) {
        const i = next++;
        const res = await fetch(`/recipient/v1/boxes/${boxId}/files/${id}/chunks/${i}`, { cache: 'no-store' });
        if (!res.ok) throw new Error(`chunk ${i}: ${res.status}`);
        await res.arrayBuffer();
      }
    };
    await Promise.all([worker(), worker(), worker(), worker(), worker(), worker()]);
    return (performance.now() - t0) / 1000;
  }, { boxId, id: file.id, chunks: Math.ceil(file.size / (4 * MiB)) });
  const g = growthOf(stop(), idle);
  return { seconds, growth: g.total, kinds: byKind(g) };
}

// The two ways of driving the browser, as {launch, open(browser, url) ->
// {download, evaluate, problems, close}, close(browser)}, and the suffix
// their figures' names get.
const drivers = [
  {
    suffix: '',
    launch,
    async open(browser, url) {
      const tab = await openPage(browser, url);
      return {
        download: (button, state, timeout) => download(tab.page, button, state, timeout),
        evaluate: (fn, arg) => tab.page.evaluate(fn, arg),
        problems: tab.problems,
        close: () => tab.context.close(),
      };
    },
  },
  { suffix: '_bare', launch: launchBare, open: (browser, url) => browser.open(url) },
];

// The figures of one driver, named with its suffix.
const named = (suffix) => ({
  peak: `recipient_download${suffix}_peak_rss`,
  peak4g: `recipient_download_4g${suffix}_peak_rss`,
  ratio: `recipient_vs_fetch${suffix}`,
  speed: `recipient_download${suffix}`,
  fetchPeak: `recipient_fetch${suffix}_peak_rss`,
});

const wantsOneGiB = (n) => [n.peak, n.ratio, n.speed, n.fetchPeak].some(wants);
const plan = [];
if (drivers.some((d) => wantsOneGiB(named(d.suffix)))) plan.push({ name: 'een-gigabyte.bin', size: GiB });
if (drivers.some((d) => wants(named(d.suffix).peak4g))) plan.push({ name: 'vier-gigabyte.bin', size: 4 * GiB });
if (plan.length === 0) process.exit(0);

// Downloads are what these measure; the recipient's check in front of the
// page has its own tests, and the demo passes both together.
const server = await startDevserver(devserverBin, ['--recipient-check', 'off']);
try {
  console.error(`recipient bench: sending ${plan.map((f) => f.name).join(', ')}`);
  const box = await sendBox(server.origin, plan);
  for (const driver of drivers) {
    const n = named(driver.suffix);
    const label = driver.suffix ? 'bare browser' : 'Playwright';
    const files = box.files.filter((f) => (f.size === GiB ? wantsOneGiB(n) : wants(n.peak4g)));
    if (files.length === 0) continue;
    const browser = await driver.launch();
    try {
      // Each measurement in a page of its own, closed afterwards: its renderer
      // ends with it, so what one measurement left for a garbage collection is
      // not counted in the next one's idle value.
      const inFreshPage = async (measure) => {
        const tab = await driver.open(browser, server.origin + box.link);
        try {
          const r = await measure(tab);
          if (tab.problems.length) throw new Error(tab.problems.join('\n'));
          return r;
        } finally {
          await tab.close();
        }
      };
      for (const file of files) {
        if (file.size === GiB) {
          // Each road twice, alternating; the better time of each counts.
          let fetchBest = Infinity;
          let downloadBest = Infinity;
          let growth = 0;
          let fetchGrowth = 0;
          for (let round = 0; round < 2; round++) {
            const d = await inFreshPage((tab) => measuredDownload(tab, file));
            downloadBest = Math.min(downloadBest, d.seconds);
            growth = Math.max(growth, d.growth);
            const f = await inFreshPage((tab) => plainFetch(tab, box.boxId, file));
            fetchBest = Math.min(fetchBest, f.seconds);
            fetchGrowth = Math.max(fetchGrowth, f.growth);
            console.error(`recipient bench (${label}): 1 GiB: download ${d.seconds.toFixed(2)} s (growth ${d.growth.toFixed(0)} MiB: ${d.kinds}), ` +
              `plain fetch ${f.seconds.toFixed(2)} s (growth ${f.growth.toFixed(0)} MiB: ${f.kinds})`);
          }
          if (wants(n.peak)) figure(n.peak, growth.toFixed(0), 'MiB');
          if (wants(n.ratio)) figure(n.ratio, (fetchBest / downloadBest).toFixed(2), 'ratio');
          if (wants(n.speed)) figure(n.speed, (file.size / MiB / downloadBest).toFixed(0), 'MiB/s');
          if (wants(n.fetchPeak)) figure(n.fetchPeak, fetchGrowth.toFixed(0), 'MiB');
        } else {
          const d = await inFreshPage((tab) => measuredDownload(tab, file));
          console.error(`recipient bench (${label}): 4 GiB: download ${d.seconds.toFixed(2)} s, growth ${d.growth.toFixed(0)} MiB (${d.kinds})`);
          figure(n.peak4g, d.growth.toFixed(0), 'MiB');
        }
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.stop();
}
