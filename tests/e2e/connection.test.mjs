// The connection layer of both listeners against raw bytes: absolute-form targets, transfer
// codings it cannot frame safely, a missing Host, and long answers to clients that half-close or
// pipeline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, createServer } from 'node:net';
import { startServer, startMcp, get, post, basic } from './server.mjs';
import { client0 } from './examples.mjs';

const record = (tag) => JSON.stringify({
  tag, event: 'stats', timestamp: '2026-08-15T09:52:39.160435094Z', uptime_ms: 1, packets_sent: 1,
  packets_received: 1, send_error: 0, recv_error: 0, decode_error: 0, invalid_key: 0,
});

// Sends `bytes` on a fresh connection and collects everything until the server closes it (or
// `ms` pass), one character a byte. `closed` tells whether the server closed the connection;
// `halfClose` shuts the sending side after the bytes, as one-shot clients do.
function exchange(port, bytes, ms = 5000, { halfClose = false } = {}) {
  return new Promise((resolve, reject) => {
    const s = connect(port, '127.0.0.1');
    const chunks = [];
    const data = () => Buffer.concat(chunks).toString('latin1');
    const timer = setTimeout(() => { s.destroy(); resolve({ data: data(), closed: false }); }, ms);
    s.on('data', (d) => { chunks.push(d); });
    s.on('error', (e) => { if (e.code !== 'ECONNRESET') reject(e); });
    s.on('close', () => { clearTimeout(timer); resolve({ data: data(), closed: true }); });
    s.write(bytes);
    if (halfClose) s.end();
  });
}

const statusOf = (text) => Number(/^HTTP\/1\.[01] (\d{3})/.exec(text)?.[1]);

// Splits what a connection received into its responses: each body by its length, its chunks, or
// (neither) up to the close. `whole` is false for a body cut short.
function responses(data) {
  const out = [];
  let at = 0;
  while (at < data.length) {
    const end = data.indexOf('\r\n\r\n', at);
    if (end < 0) return [...out, { head: data.slice(at), status: NaN, body: '', whole: false }];
    const head = data.slice(at, end);
    at = end + 4;
    const length = /\r\ncontent-length: *(\d+)/i.exec(head);
    let body = '';
    let whole = true;
    if (length) {
      body = data.slice(at, at + Number(length[1]));
      whole = body.length === Number(length[1]);
      at += body.length;
    } else if (/\r\ntransfer-encoding: *chunked/i.test(head)) {
      const parts = [];
      whole = false;
      for (let eol = data.indexOf('\r\n', at); eol >= 0; eol = data.indexOf('\r\n', at)) {
        const size = parseInt(data.slice(at, eol), 16);
        at = eol + 2;
        if (size === 0) {
          whole = data.startsWith('\r\n', at);
          at += 2;
          break;
        }
        parts.push(data.slice(at, at + size));
        at += size + 2;
      }
      body = parts.join('');
    } else {
      body = data.slice(at);
      at = data.length;
    }
    out.push({ head, status: statusOf(head), body, whole });
  }
  return out;
}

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

// Answers written in parts (over 1 MiB) and whole ones, on both listeners, reach a client that
// sends its request and then half-closes, byte for byte; requests pipelined behind a long answer,
// more than a request head's worth of them, are answered after it.
test('long and short answers reach clients that half-close, and pipelined requests wait for them', async () => {
  const RECORDS = 3000;
  const { srv, mcp } = await startMcp({ storage: { client: { buffer_length: RECORDS } } });
  const mcpPort = Number(new URL(mcp).port);
  try {
    const record = JSON.stringify({ tag: 'BIG', ...client0 });
    for (let i = 0; i < RECORDS; i += 100) {
      const answers = await Promise.all(Array.from({ length: 100 },
        () => post(srv.base, '/api/v1/collect', record)));
      for (const a of answers) assert.equal(a.status, 202);
    }
    const dump = (limit) => `/api/v1/dump?tag=BIG&type=client${limit ? `&limit=${limit}` : ''}`;
    const call = (limit) => JSON.stringify({
      jsonrpc: '2.0', id: 7, method: 'tools/call',
      params: { name: 'dump_tag', arguments: { tag: 'BIG', type: 'client', ...(limit ? { limit } : {}) } },
    });
    const mcpHeaders = 'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n';
    const endpoints = [
      {
        name: 'REST', port: srv.port,
        request: (limit) => ({ head: `GET ${dump(limit)}`, headers: '', body: '' }),
        reference: async (limit) => fetch(srv.base + dump(limit)),
      },
      {
        name: 'MCP', port: mcpPort,
        request: (limit) => ({
          head: 'POST /mcp', headers: `${mcpHeaders}Content-Length: ${call(limit).length}\r\n`, body: call(limit),
        }),
        reference: async (limit) => fetch(`${mcp}/mcp`, {
          method: 'POST', body: call(limit),
          headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
        }),
      },
    ];
    const versions = [['HTTP/1.0', ''], ['HTTP/1.1', ''], ['HTTP/1.1', 'Connection: close\r\n']];
    for (const ep of endpoints) {
      for (const limit of [100, undefined]) {
        const answer = await ep.reference(limit);
        assert.equal(answer.status, 200);
        const expected = Buffer.from(await answer.arrayBuffer()).toString('latin1');
        assert.equal(expected.length > 1 << 20, limit === undefined, `${ep.name}: ${expected.length} bytes`);
        for (const [version, extra] of versions) {
          const name = `${ep.name} ${limit ? 'short' : 'long'} ${version} ${extra.trim()}`;
          const { head, headers, body } = ep.request(limit);
          const r = await exchange(ep.port, `${head} ${version}\r\nHost: 127.0.0.1\r\n${headers}${extra}\r\n${body}`,
            60000, { halfClose: true });
          assert.ok(r.closed, name);
          const got = responses(r.data);
          assert.equal(got.length, 1, name);
          assert.equal(got[0].status, 200, name);
          assert.ok(got[0].whole, name);
          assert.ok(got[0].body === expected, `${name}: ${got[0].body.length} of ${expected.length} bytes`);
        }
      }
    }

    const expected = await (await fetch(srv.base + dump())).text();
    const health = 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n';
    const bytes = `GET ${dump()} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n${health.repeat(1199)}` +
      'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n';
    assert.ok(bytes.length > 32 * 1024, `${bytes.length} bytes`);
    const r = await exchange(srv.port, bytes, 60000);
    assert.ok(r.closed);
    const [first, ...rest] = responses(r.data);
    assert.ok(first.whole && first.body === expected, `the dump: ${first.body.length} of ${expected.length} bytes`);
    assert.equal(rest.length, 1200);
    const once = await get(srv.base, '/health');
    for (const [i, res] of rest.entries()) {
      assert.ok(res.whole && res.status === 200 && res.body === once.text, `answer ${i + 1}: ${res.head}`);
    }
  } finally {
    await srv.stop();
  }
});
