// The connection layer of both listeners against raw bytes: absolute-form targets, transfer
// codings it cannot frame safely, and a missing Host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, createServer } from 'node:net';
import { startServer, get, basic } from './server.mjs';

const record = (tag) => JSON.stringify({
  tag, event: 'stats', timestamp: '2026-08-15T09:52:39.160435094Z', uptime_ms: 1, packets_sent: 1,
  packets_received: 1, send_error: 0, recv_error: 0, decode_error: 0, invalid_key: 0,
});

// Sends `bytes` on a fresh connection and collects everything until the server closes it (or
// `ms` pass). `closed` tells whether the server closed the connection.
function exchange(port, bytes, ms = 5000) {
  return new Promise((resolve, reject) => {
    const s = connect(port, '127.0.0.1');
    let data = '';
    const timer = setTimeout(() => { s.destroy(); resolve({ data, closed: false }); }, ms);
    s.on('data', (d) => { data += d; });
    s.on('error', (e) => { if (e.code !== 'ECONNRESET') reject(e); });
    s.on('close', () => { clearTimeout(timer); resolve({ data, closed: true }); });
    s.write(bytes);
  });
}

const statusOf = (text) => Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1]);

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

test('an absolute-form target is routed and authenticated by its path', async () => {
  const srv = await startServer({ auth: { quarrow_secret: 'q' } });
  try {
    const target = `http://127.0.0.1:${srv.port}/api/v1/tags?type=client`;
    const refused = await exchange(srv.port, `GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
    assert.equal(statusOf(refused.data), 401);
    assert.match(refused.data, /WWW-Authenticate: Basic realm="kestrum"/i);
    const auth = basic('quarrow', 'q');
    const served = await exchange(srv.port,
      `GET ${target} HTTP/1.1\r\nHost: x\r\nAuthorization: ${auth}\r\nConnection: close\r\n\r\n`);
    assert.equal(statusOf(served.data), 200);
    assert.ok(served.data.endsWith('{"count":0,"tags":[],"type":"client"}'), served.data);
  } finally {
    await srv.stop();
  }
});

test('transfer codings other than chunked are refused on both listeners, nothing stored', async () => {
  const mcpPort = await freePort();
  const srv = await startServer({ mcp: { enabled: true, listen_address: '127.0.0.1', port: mcpPort } });
  try {
    const body = record('SMUGGLE');
    const cases = [['gzip', 501], ['identity', 501], ['xchunked', 501], ['chunked, identity', 400]];
    for (const [port, path] of [[srv.port, '/api/v1/collect'], [mcpPort, '/mcp']]) {
      for (const [coding, status] of cases) {
        for (const framed of [false, true]) {
          // Unframed, the body would be read as the next request: make it one.
          const next = `POST /api/v1/collect HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n` +
            `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
          const payload = framed ? body : next;
          const length = framed ? `Content-Length: ${Buffer.byteLength(payload)}\r\n` : '';
          const r = await exchange(port, `POST ${path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n` +
            `Transfer-Encoding: ${coding}\r\n${length}\r\n${payload}`);
          const name = `${port === mcpPort ? 'mcp' : 'main'} ${coding} ${framed ? 'with' : 'without'} length`;
          assert.equal(statusOf(r.data), status, name);
          assert.equal(r.data.match(/^HTTP\/1\.1 /gm).length, 1, name);
          assert.ok(r.closed, name);
        }
      }
    }
    const tags = await get(srv.base, '/api/v1/tags?type=both');
    assert.equal(tags.text, '{"client":{"count":0,"tags":[]},"server":{"count":0,"tags":[]}}');
  } finally {
    await srv.stop();
  }
});

test('an HTTP/1.1 request without Host is answered 400; HTTP/1.0 needs none', async () => {
  const srv = await startServer();
  try {
    const missing = await exchange(srv.port, 'GET /health HTTP/1.1\r\n\r\n');
    assert.equal(statusOf(missing.data), 400);
    assert.ok(missing.closed);
    const old = await exchange(srv.port, 'GET /health HTTP/1.0\r\n\r\n');
    assert.match(old.data, /^HTTP\/1\.0 200/);
  } finally {
    await srv.stop();
  }
});

// Sends `head` a byte every `gap` ms until the server closes the connection; resolves with the
// time that took and whatever the server sent.
function trickle(port, head, gap) {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    const start = Date.now();
    let data = '';
    let i = 0;
    const timer = setInterval(() => {
      if (i < head.length) s.write(head[i++]);
    }, gap);
    s.on('data', (d) => { data += d; });
    s.on('error', () => {});
    s.on('close', () => { clearInterval(timer); resolve({ ms: Date.now() - start, data }); });
  });
}

test('a request head that trickles in is cut off at the request time-out on both listeners', async () => {
  const mcpPort = await freePort();
  const srv = await startServer({
    network: { request_timeout_secs: 1 },
    mcp: { enabled: true, listen_address: '127.0.0.1', port: mcpPort },
  });
  try {
    const head = 'GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'a'.repeat(200) + '\r\n\r\n';
    const slow = [trickle(srv.port, head, 50), trickle(mcpPort, head, 50)];
    // Meanwhile another client is served.
    assert.equal((await get(srv.base, '/health')).status, 200);
    for (const r of await Promise.all(slow)) {
      assert.equal(r.data, '');
      assert.ok(r.ms >= 900 && r.ms < 5000, `closed after ${r.ms} ms`);
    }
  } finally {
    await srv.stop();
  }
});
