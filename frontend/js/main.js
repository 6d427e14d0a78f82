// Entry: reach the host, then hand over to the application object. Any
// failure on the way leaves the start-failure screen.

import { bridge, connect, on } from './bridge.js';
import { App, showStartFailure } from './app.js';

// Files dragged over the window are the host's business (it reports their
// paths as "shell:drop"); the page must never let the web view open a file
// in its place, which would throw the whole page away.
function guardFileDrops() {
  const hasFiles = (event) => Array.from(event.dataTransfer?.types || []).includes('Files');
  const zoneOf = (event) => (event.target instanceof Element ? event.target.closest('.drop-zone') : null);
  let active = null;
  const setActive = (zone) => {
    if (active === zone) return;
    active?.classList.remove('file-drop-target-active');
    active = zone;
    active?.classList.add('file-drop-target-active');
  };
  window.addEventListener('dragover', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    setActive(zoneOf(event));
  });
  window.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) setActive(null);
  });
  window.addEventListener('drop', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    setActive(null);
  });
}

async function main() {
  guardFileDrops();
  let app = null;
  try {
    await connect();
    app = new App(bridge, on);
    await app.start();
  } catch (err) {
    console.error('kavelo: start failed', err);
    showStartFailure(app);
  }
}

main();
