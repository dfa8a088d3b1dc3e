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
