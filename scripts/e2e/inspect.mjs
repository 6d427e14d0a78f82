// Reads the page of a running program (not under automation) through
// WebKitGTK's remote inspector, which the program serves when it was started
// with WEBKIT_INSPECTOR_HTTP_SERVER=ADDRESS, and waits until an open dialog
// with this title shows every given text:
//   node inspect.mjs ADDRESS TITLE TEXT...
// Exits 0 when it does within 60 s; prints one line per check. Node 20 needs
// --experimental-websocket for its WebSocket.
import { checker, sleep } from './wd.mjs';

const [address, title, ...texts] = process.argv.slice(2);
if (!address || !title) {
  console.error('usage: node inspect.mjs ADDRESS TITLE TEXT...');
  process.exit(2);
}
if (typeof WebSocket === 'undefined') {
  console.error('inspect.mjs: this node has no WebSocket (node 20: --experimental-websocket)');
  process.exit(2);
}
const { check, failed } = checker();

// The page's socket, from the inspector's list of targets: the program's
// only web view.
async function pageSocket(deadline) {
  for (;;) {
    try {
      const list = await (await fetch(`http://${address}/`)).text();
      const m = /window\.location\.host \+ '(\/socket\/[^']+\/WebPage)'/.exec(list);
      if (m) return `ws://${address}${m[1]}`;
    } catch {
      // Not serving yet.
    }
    if (Date.now() > deadline) return '';
    await sleep(250);
  }
}

// An inspector connection: evaluate(expression) gives the expression's value
// in the page. Commands go to the page's own target inside the web view.
function connect(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const waiting = new Map();
    let next = 1;
    let target = '';
    const call = (method, params) => new Promise((done, fail) => {
      const id = next++;
      waiting.set(id, { done, fail });
      ws.send(JSON.stringify({
        id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: target, message: JSON.stringify({ id, method, params }) },
      }));
    });
    ws.onmessage = (ev) => {
      const m = JSON.parse(ev.data);
      if (m.method === 'Target.targetCreated' && m.params.targetInfo.type === 'page' && !target) {
        target = m.params.targetInfo.targetId;
        resolve({
          async evaluate(expression) {
            const r = await call('Runtime.evaluate', { expression, returnByValue: true });
            if (r.wasThrown) throw new Error(`page: ${JSON.stringify(r.result).slice(0, 200)}`);
            return r.result.value;
          },
          close: () => ws.close(),
        });
      }
      if (m.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(m.params.message);
        const w = waiting.get(inner.id);
        if (!w) return;
        waiting.delete(inner.id);
        if (inner.error) w.fail(new Error(inner.error.message));
        else w.done(inner.result);
      }
    };
    ws.onerror = () => reject(new Error(`no inspector connection at ${url}`));
    ws.onclose = () => {
      for (const w of waiting.values()) w.fail(new Error('inspector connection closed'));
      waiting.clear();
    };
  });
}

const deadline = Date.now() + 60_000;
const url = await pageSocket(deadline);
if (!check('inspecteur van het venster', url !== '', address)) process.exit(1);
const page = await connect(url);
// The open dialog whose heading is the title: its text, or '' while there is none.
const expression = `(() => {
  for (const d of document.querySelectorAll('dialog[open]')) {
    const h = d.querySelector('h2');
    if (h && h.textContent.trim() === ${JSON.stringify(title)}) return d.innerText;
  }
  return '';
})()`;
let shown = '';
while (Date.now() < deadline) {
  shown = await page.evaluate(expression);
  if (shown && texts.every((t) => shown.includes(t))) break;
  await sleep(250);
}
page.close();
check(`dialoog "${title}"`, shown !== '' && texts.every((t) => shown.includes(t)),
  JSON.stringify(shown || '(niet geopend)').slice(0, 300));
process.exit(failed() ? 1 : 0);
