// A proxy in front of kavelo-devserver for the page's tests: it passes every
// request on, notes what each one carried (to look for the key), and plays
// the faults a recipient meets on the way: storage that answers 503 a few
// times, a chunk altered or cut short on the way.
import http from 'node:http';

// rules: Map of request path -> {status503: n, retryAfter, flip: true, cut: true}
export async function startProxy(upstream) {
  const target = new URL(upstream);
  const seen = [];  // {path, text}: the request line and headers as sent
  const rules = new Map();
  const server = http.createServer((req, res) => {
    seen.push({ path: req.url, text: `${req.method} ${req.url}\n${JSON.stringify(req.headers)}` });
    const pathname = new URL(req.url, 'http://x').pathname;
    const rule = rules.get(pathname);
    if (rule?.status503 > 0) {
      rule.status503--;
      res.writeHead(503, { 'Content-Type': 'application/json', 'Retry-After': String(rule.retryAfter ?? 1) });
      res.end('{"error":"server_busy"}');
      return;
    }
    const up = http.request({ host: target.hostname, port: target.port, method: req.method, path: req.url,
      headers: { ...req.headers, host: target.host } }, (upRes) => {
      if (!rule || upRes.statusCode !== 200) {
        res.writeHead(upRes.statusCode, upRes.headers);
        upRes.pipe(res);
        return;
      }
      const parts = [];
      upRes.on('data', (d) => parts.push(d));
      upRes.on('end', () => {
        let body = Buffer.concat(parts);
        if (rule.flip) body[Math.floor(body.length / 2)] ^= 0x01;
        if (rule.cut) body = body.subarray(0, Math.floor(body.length / 2));
        res.writeHead(200, { ...upRes.headers, 'content-length': String(body.length) });
        res.end(body);
      });
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
  });
  server.listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    rules,
    seen,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}
