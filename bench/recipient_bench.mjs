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
// Every download is checked byte-exact against what was sent.
//   node bench/recipient_bench.mjs DEVSERVER [--only=TEXT]
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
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

// Summed resident memory of the browser, started by this process, and all
// its descendants, in bytes.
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
  let sum = 0;
  const todo = (children.get(process.pid) || []).filter((pid) => comm(pid).startsWith('chrom'));
  while (todo.length) {
    const pid = todo.pop();
    try {
      sum += Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * PAGE;
    } catch {
      continue;
    }
    todo.push(...(children.get(pid) || []));
  }
  return sum;
}

// Samples the browser every 100 ms until stop() is called; stop() gives the peak.
function sampler() {
  let peak = treeRSS();
  const t = setInterval(() => { peak = Math.max(peak, treeRSS()); }, 100);
  return () => {
    clearInterval(t);
    return Math.max(peak, treeRSS());
  };
}

async function idleRSS() {
  let low = Infinity;
  for (let i = 0; i < 10; i++) {
    low = Math.min(low, treeRSS());
    await new Promise((r) => setTimeout(r, 100));
  }
  return low;
}

// Downloads `file` through the page; returns {seconds, growth} after
// checking the saved bytes.
async function measuredDownload(tab, file) {
  const idle = await idleRSS();
  if (idle === 0) throw new Error('the browser\'s processes are not found');
  const stop = sampler();
  const s = fileSelectors(file.id);
  const t0 = performance.now();
  const r = await download(tab.page, s.button, s.state, 1_800_000);
  const seconds = (performance.now() - t0) / 1000;
  const peak = stop();
  if (r.failure) throw new Error(`${file.name}: the download failed: ${r.failure}`);
  const same = (await sha256File(r.path)) === file.sha256;
  rmSync(r.path, { force: true });
  if (!same) throw new Error(`${file.name}: the download differs from what was sent`);
  return { seconds, growth: (peak - idle) / MiB };
}

// Plain fetch()es of the file's sealed chunks, six in flight as the
// download asks for, bodies read and dropped; {seconds, growth}.
async function plainFetch(tab, boxId, file) {
  const idle = await idleRSS();
  const stop = sampler();
  const seconds = await tab.page.evaluate(async ({ boxId, id, chunks }) => {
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
  return { seconds, growth: (stop() - idle) / MiB };
}

const plan = [];
if (['recipient_download_peak_rss', 'recipient_vs_fetch', 'recipient_download', 'recipient_fetch_peak_rss'].some(wants)) plan.push({ name: 'een-gigabyte.bin', size: GiB });
if (wants('recipient_download_4g_peak_rss')) plan.push({ name: 'vier-gigabyte.bin', size: 4 * GiB });
if (plan.length === 0) process.exit(0);

// Downloads are what these measure; the recipient's check in front of the
// page has its own tests, and the demo passes both together.
const server = await startDevserver(devserverBin, ['--recipient-check', 'off']);
let browser;
try {
  console.error(`recipient bench: sending ${plan.map((f) => f.name).join(', ')}`);
  const box = await sendBox(server.origin, plan);
  browser = await launch();
  const tab = await openPage(browser, server.origin + box.link);
  for (const file of box.files) {
    if (file.size === GiB) {
      // Each road twice, alternating, the download first (its memory is
      // measured against the idle page); the better time of each counts.
      let fetchBest = Infinity;
      let downloadBest = Infinity;
      let growth = 0;
      let fetchGrowth = 0;
      for (let round = 0; round < 2; round++) {
        const d = await measuredDownload(tab, file);
        downloadBest = Math.min(downloadBest, d.seconds);
        growth = Math.max(growth, d.growth);
        const f = await plainFetch(tab, box.boxId, file);
        fetchBest = Math.min(fetchBest, f.seconds);
        fetchGrowth = Math.max(fetchGrowth, f.growth);
        console.error(`recipient bench: 1 GiB: download ${d.seconds.toFixed(2)} s (growth ${d.growth.toFixed(0)} MiB), ` +
          `plain fetch ${f.seconds.toFixed(2)} s (growth ${f.growth.toFixed(0)} MiB)`);
      }
      if (wants('recipient_download_peak_rss')) figure('recipient_download_peak_rss', growth.toFixed(0), 'MiB');
      if (wants('recipient_vs_fetch')) figure('recipient_vs_fetch', (fetchBest / downloadBest).toFixed(2), 'ratio');
      if (wants('recipient_download')) figure('recipient_download', (file.size / MiB / downloadBest).toFixed(0), 'MiB/s');
      if (wants('recipient_fetch_peak_rss')) figure('recipient_fetch_peak_rss', fetchGrowth.toFixed(0), 'MiB');
    } else {
      const d = await measuredDownload(tab, file);
      console.error(`recipient bench: 4 GiB: download ${d.seconds.toFixed(2)} s, growth ${d.growth.toFixed(0)} MiB`);
      figure('recipient_download_4g_peak_rss', d.growth.toFixed(0), 'MiB');
    }
  }
  if (tab.problems.length) throw new Error(tab.problems.join('\n'));
} finally {
  await browser?.close();
  await server.stop();
}
