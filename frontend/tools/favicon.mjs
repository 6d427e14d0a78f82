// Builds favicon.ico from the brand mark: the mark on its white tile,
// drawn by Chromium at 16, 32 and 48 pixels and packed as PNG images into
// one .ico file. Run from frontend/: npm run favicon
import { readFile, writeFile } from 'node:fs/promises';
import { chromium } from 'playwright-core';

const SIZES = [16, 32, 48];
const mark = await readFile(new URL('../brand/kavelo-beeldmerk.svg', import.meta.url), 'utf8');
const browser = await chromium.launch({ executablePath: process.env.KAVELO_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
const images = [];
try {
  for (const size of SIZES) {
    const page = await browser.newPage({ viewport: { width: size, height: size }, deviceScaleFactor: 1 });
    // The mark on its white rounded tile, as one SVG document.
    const inner = mark.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '').replace(/<title>.*?<\/title>/, '');
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 36 36">` +
      '<rect width="36" height="36" rx="7" fill="#fff"/>' +
      `<g transform="translate(1.5 1.5) scale(0.9167)">${inner}</g></svg>`;
    await page.goto(`data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`);
    images.push(await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } }));
    await page.close();
  }
} finally {
  await browser.close();
}

// ICONDIR, then one ICONDIRENTRY per image, then the PNG data.
const header = Buffer.alloc(6);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(images.length, 4);
const entries = [];
let offset = 6 + 16 * images.length;
images.forEach((png, i) => {
  const entry = Buffer.alloc(16);
  const size = SIZES[i];
  entry.writeUInt8(size >= 256 ? 0 : size, 0);
  entry.writeUInt8(size >= 256 ? 0 : size, 1);
  entry.writeUInt8(0, 2);
  entry.writeUInt8(0, 3);
  entry.writeUInt16LE(1, 4);
  entry.writeUInt16LE(32, 6);
  entry.writeUInt32LE(png.length, 8);
  entry.writeUInt32LE(offset, 12);
  offset += png.length;
  entries.push(entry);
});
await writeFile(new URL('../favicon.ico', import.meta.url), Buffer.concat([header, ...entries, ...images]));
console.log(`favicon.ico: ${SIZES.join(', ')} px`);
