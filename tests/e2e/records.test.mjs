// Walks the record routes of a running server: posts the documented example records and reads
// them back through every route, byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, get, post } from './server.mjs';
import { CLIENT_TAG, SERVER_TAG, client0, client1, client2, server0 } from './examples.mjs';

// JSON text with object keys in ascending order, as the server writes it.
function sorted(value) {
  if (Array.isArray(value)) return `[${value.map(sorted).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${sorted(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

const PERCENTILES = { rtt_p50_ns: 0, rtt_p90_ns: 0, rtt_p95_ns: 0, rtt_p99_ns: 0 };

const stored = (record, tag, sequence, extra = {}) => ({ ...PERCENTILES, ...record, tag, sequence, ...extra });
const storedServer = (record, sequence) => ({ ...record, tag: SERVER_TAG, sequence });

const CAPACITY = 100;
const ts = (r) => r.timestamp;
const meta = (count, min, max, oldest, newest) =>
  ({ capacity: CAPACITY, count, max_sequence: max, min_sequence: min, newest_timestamp: newest, oldest_timestamp: oldest });

let srv;
before(async () => {
  srv = await startServer({
    storage: { client: { buffer_length: CAPACITY }, server: { buffer_length: CAPACITY } },
  });
  const answers = [];
  for (const [tag, r] of [[CLIENT_TAG, client0], [CLIENT_TAG, client1], [CLIENT_TAG, client2], [SERVER_TAG, server0]]) {
    answers.push(await post(srv.base, '/api/v1/collect', JSON.stringify({ tag, ...r })));
  }
  assert.deepEqual(answers.map((a) => [a.status, a.text]), [
    [202, '{"sequence":0,"status":"ok"}'],
    [202, '{"sequence":1,"status":"ok"}'],
    [202, '{"sequence":2,"status":"ok"}'],
    [202, '{"sequence":0,"status":"ok"}'],
  ]);
});
after(async () => { await srv?.stop(); });

const all = () => meta(3, 0, 2, ts(client0), ts(client2));
const q = (path) => get(srv.base, path);

test('record routes answer the stored form with metadata', async () => {
  const cases = [
    [`/api/v1/latest?tag=${CLIENT_TAG}&type=client`,
      { metadata: meta(1, 0, 2, ts(client0), ts(client2)), records: [stored(client2, CLIENT_TAG, 2)] }],
    [`/api/v1/latest?tag=${CLIENT_TAG}&type=client&limit=%2B50`,
      { metadata: all(), records: [stored(client0, CLIENT_TAG, 0), stored(client1, CLIENT_TAG, 1), stored(client2, CLIENT_TAG, 2)] }],
    [`/api/v1/oldest?tag=${CLIENT_TAG}&type=client&limit=2`,
      { metadata: meta(2, 0, 2, ts(client0), ts(client2)), records: [stored(client0, CLIENT_TAG, 0), stored(client1, CLIENT_TAG, 1)] }],
    // The dump's count reports every record read, not the length of the cut list.
    [`/api/v1/dump?tag=${CLIENT_TAG}&type=client&limit=1`,
      { metadata: all(), records: [stored(client0, CLIENT_TAG, 0)] }],
    [`/api/v1/sequence?tag=${CLIENT_TAG}&type=client&seq=1`,
      { metadata: meta(1, 0, 2, ts(client0), ts(client2)), records: [stored(client1, CLIENT_TAG, 1)] }],
    [`/api/v1/sequence?tag=${CLIENT_TAG}&type=client&seq=9`, { metadata: meta(0, 0, 2, ts(client0), ts(client2)), records: [] }],
    [`/api/v1/sequence?tag=${CLIENT_TAG}&type=client&seq=9&limit=2&direction=backward`,
      { metadata: meta(2, 0, 2, ts(client0), ts(client2)), records: [stored(client1, CLIENT_TAG, 1), stored(client2, CLIENT_TAG, 2)] }],
    [`/api/v1/latest?tag=${SERVER_TAG}&type=server`,
      { metadata: { capacity: CAPACITY, count: 1, max_sequence: 0, min_sequence: 0, newest_timestamp: ts(server0), oldest_timestamp: ts(server0) },
        records: [storedServer(server0, 0)] }],
    [`/api/v1/latest?tag=NOPE&type=client`, { records: [] }],
    [`/api/v1/latest?tag=&type=client`, { records: [] }],
    [`/api/v1/dump?tag=${SERVER_TAG}&type=client`, { records: [] }],
  ];
  for (const [path, want] of cases) {
    const r = await q(path);
    assert.equal(r.status, 200, path);
    assert.equal(r.headers.get('content-type'), 'application/json', path);
    assert.equal(r.text, sorted(want), path);
  }
});

test('range and changes select by sender time and counter rise', async () => {
  const from = encodeURIComponent(ts(client1));
  const cases = [
    [`/api/v1/range?tag=${CLIENT_TAG}&type=client`,
      { metadata: meta(1, 0, 2, ts(client0), ts(client2)), records: [stored(client0, CLIENT_TAG, 0)] }],
    [`/api/v1/range?tag=${CLIENT_TAG}&type=client&from=${from}&limit=5&fields=lost,%20event`,
      { metadata: meta(2, 0, 2, ts(client0), ts(client2)),
        records: [1, 2].map((s) => { const r = [client0, client1, client2][s];
          return { event: r.event, lost: r.lost, sequence: s, tag: CLIENT_TAG, timestamp: r.timestamp }; }) }],
    [`/api/v1/range?tag=${CLIENT_TAG}&type=client&limit=5&event=final`,
      { metadata: meta(1, 0, 2, ts(client0), ts(client2)), records: [stored(client2, CLIENT_TAG, 2)] }],
    [`/api/v1/range?tag=${CLIENT_TAG}&type=client&to=2000-01-01T00:00:00Z`,
      { metadata: meta(0, 0, 2, ts(client0), ts(client2)), records: [] }],
    [`/api/v1/changes?tag=${CLIENT_TAG}&type=client&field=lost&limit=5`,
      { metadata: meta(1, 0, 2, ts(client0), ts(client2)), records: [stored(client1, CLIENT_TAG, 1, { delta: 1 })] }],
    [`/api/v1/changes?tag=${CLIENT_TAG}&type=client&field=sent&min_delta=10&limit=2&direction=backward&fields=sent`,
      { metadata: meta(2, 0, 2, ts(client0), ts(client2)),
        records: [1, 2].map((s) => ({ delta: 10, sent: [client0, client1, client2][s].sent, sequence: s, tag: CLIENT_TAG,
          timestamp: [client0, client1, client2][s].timestamp })) }],
    [`/api/v1/changes?tag=${SERVER_TAG}&type=server&field=packets_sent`,
      { metadata: { capacity: CAPACITY, count: 0, max_sequence: 0, min_sequence: 0, newest_timestamp: ts(server0), oldest_timestamp: ts(server0) },
        records: [] }],
    [`/api/v1/changes?tag=NOPE&type=server&field=packets_sent`, { records: [] }],
  ];
  for (const [path, want] of cases) {
    const r = await q(path);
    assert.equal(r.status, 200, `${path}: ${r.text}`);
    assert.equal(r.text, sorted(want), path);
  }
});

test('tags, status and snapshot', async () => {
  const zeros = { duplicated: 0, icmp_host_unreachable: 0, icmp_network_unreachable: 0, icmp_port_unreachable: 0,
    recv_error: 0, reordered: 0, send_error: 0, too_high: 0, too_low: 0 };
  const status = { metadata: all(), status: { ...zeros, lost: 1, received: 19, sent: 20, tag: CLIENT_TAG, type: 'client' } };
  const cases = [
    ['/api/v1/tags?type=client', { count: 1, tags: [CLIENT_TAG], type: 'client' }],
    ['/api/v1/tags?type=both', { client: { count: 1, tags: [CLIENT_TAG] }, server: { count: 1, tags: [SERVER_TAG] } }],
    [`/api/v1/status?tag=${CLIENT_TAG}&type=client`, status],
    [`/api/v1/status?tag=NOPE&type=client`, {}],
    [`/api/v1/snapshot?tag=${CLIENT_TAG}&type=client&limit=2&fields=sent`, {
      latest: { metadata: meta(2, 0, 2, ts(client0), ts(client2)),
        records: [1, 2].map((s) => ({ sent: [client0, client1, client2][s].sent, sequence: s, tag: CLIENT_TAG,
          timestamp: [client0, client1, client2][s].timestamp })) },
      status }],
    [`/api/v1/snapshot?tag=NOPE&type=server`, { latest: { records: [] }, status: {} }],
  ];
  for (const [path, want] of cases) {
    const r = await q(path);
    assert.equal(r.status, 200, `${path}: ${r.text}`);
    assert.equal(r.text, sorted(want), path);
  }
});

test('argument failures answer 400 with the exact text', async () => {
  const cases = [
    ['/api/v1/latest?tag=x&type=client&limit=0', 'limit must be a positive integer'],
    ['/api/v1/latest?tag=x&type=client&limit=1000001',
      'limit 1000001 exceeds maximum 1000000 (configure endpoints.max_query_limit to raise)'],
    ['/api/v1/latest?tag=x&type=client&limit=%205', 'limit must be a positive integer'],
    ['/api/v1/oldest?tag=x&type=both', "invalid type 'both': must be 'client' or 'server'"],
    ['/api/v1/tags?type=Both', "invalid type 'Both': must be 'client' or 'server'"],
    ['/api/v1/dump?tag=x&type=server&limit=', 'limit must be a positive integer'],
    ['/api/v1/sequence?tag=x&type=client', 'missing required query parameter: seq'],
    ['/api/v1/sequence?tag=x&type=client&seq=', 'missing required query parameter: seq'],
    ['/api/v1/sequence?tag=x&type=client&seq=x&direction=up', "invalid direction 'up': must be 'forward' or 'backward'"],
    ['/api/v1/sequence?tag=x&type=client&seq=x', 'seq must be a non-negative integer'],
    ['/api/v1/status?tag=x&type=Server', "invalid type 'Server': must be 'client' or 'server'"],
    ['/api/v1/snapshot?tag=x&type=client&limit=0', 'limit must be a positive integer'],
    ['/api/v1/snapshot?tag=x&type=server&fields=lost', "unknown field 'lost'"],
    ['/api/v1/range?tag=x&type=Client&limit=0', 'limit must be a positive integer'],
    ['/api/v1/range?tag=x&type=client&fields=delta', "unknown field 'delta'"],
    ['/api/v1/range?tag=x&type=client&from=', "timestamp is not valid RFC 3339: ''"],
    ['/api/v1/range?tag=x&type=client&from=2026-01-01T00:00:00.000000001Z&to=2026-01-01T00:00:00Z',
      "'from' (2026-01-01T00:00:00.000000001Z) must not be after 'to' (2026-01-01T00:00:00Z)"],
    ['/api/v1/changes?tag=x&type=Client&field=lost&limit=0', "invalid type 'Client': must be 'client' or 'server'"],
    ['/api/v1/changes?tag=x&type=server&field=rtt_avg_ns', "invalid field 'rtt_avg_ns': valid server fields are: "
      + 'packets_received, packets_sent, invalid_key, decode_error, recv_error, send_error'],
    ['/api/v1/changes?tag=x&type=client&field=lost&min_delta=0', 'min_delta must be a positive integer'],
  ];
  for (const [path, message] of cases) {
    const r = await q(path);
    assert.equal(r.status, 400, path);
    assert.equal(r.text, JSON.stringify({ error: message }), path);
  }
});

test('query strings that do not decode get the plain-text answer', async () => {
  for (const path of ['/api/v1/latest?type=client', '/api/v1/latest?tag=x&type=client&limit=5&limit=6', '/api/v1/tags']) {
    const r = await q(path);
    assert.equal(r.status, 400, path);
    assert.match(r.text, /^Failed to deserialize query string: /, path);
  }
});

test('collect refuses wrong content types, bad UTF-8, bad payloads and large bodies', async () => {
  const payload = JSON.stringify({ tag: 'ANOTHER', ...server0 });
  const typed = (type) => (type === undefined ? {} : { 'content-type': type });
  for (const type of [undefined, 'text/plain', 'application/json-seq']) {
    const r = await post(srv.base, '/api/v1/collect', payload, typed(type));
    assert.equal(r.status, 415, String(type));
    assert.equal(r.text, '{"error":"Content-Type must be application/json"}');
  }
  const ok = await post(srv.base, '/api/v1/collect', payload, typed('Application/JSON; charset=utf-8'));
  assert.equal(ok.status, 202);

  const cases = [
    [Buffer.from([0xff]), 'request body is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0'],
    [Buffer.from([0x7b, 0xe2, 0x82]), 'request body is not valid UTF-8: incomplete utf-8 byte sequence from index 1'],
  ];
  for (const [body, message] of cases) {
    const r = await post(srv.base, '/api/v1/collect', body);
    assert.equal(r.status, 400);
    assert.equal(r.text, JSON.stringify({ error: message }));
  }
  const empty = await post(srv.base, '/api/v1/collect', '');
  assert.equal(empty.status, 400);
  assert.ok(empty.json?.error, empty.text);

  // The body limit is 1024 bytes: a payload padded with white space to exactly that passes.
  const padded = (n) => { const p = JSON.stringify({ tag: 'PADDED', ...server0 }); return p + ' '.repeat(n - p.length); };
  assert.equal((await post(srv.base, '/api/v1/collect', padded(1024))).status, 202);
  assert.equal((await post(srv.base, '/api/v1/collect', padded(1025))).status, 413);
});

test('router answers unknown paths and wrong methods', async () => {
  assert.equal((await q('/nothing')).status, 404);
  const r = await post(srv.base, '/api/v1/latest?tag=x&type=client', '{}');
  assert.equal(r.status, 405);
  const head = await fetch(`${srv.base}/api/v1/tags?type=client`, { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(await head.text(), '');
});
