// The fleet routes of a running server: overview, episodes and series (GET and POST), their
// success shapes and every kind of failure answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, get, post } from './server.mjs';

const time = (n) => new Date(Date.UTC(2026, 7, 15, 10, 0, n)).toISOString().replace('.000Z', '.000000000Z');

function client(tag, n, lost = 0) {
  return {
    tag, event: 'stats', timestamp: time(n), uptime_ms: 1000 + n, sent: 10 * n, received: 10 * n, lost,
    duplicated: 0, reordered: 0, too_high: 0, too_low: 0, rtt_min_ns: 1, rtt_avg_ns: 2, rtt_max_ns: 3,
    rtt_p99_ns: 40 + n, icmp_host_unreachable: 0, icmp_network_unreachable: 0, icmp_port_unreachable: 0,
    send_error: 0, recv_error: 0,
  };
}

async function collect(base, record) {
  const r = await post(base, '/api/v1/collect', JSON.stringify(record));
  assert.equal(r.status, 202, r.text);
}

let srv;
before(async () => {
  srv = await startServer({ storage: { client: { buffer_length: 100 } } });
  const lost = [0, 0, 5, 5, 9];
  for (let n = 0; n < 5; n++) await collect(srv.base, client('A-B', n, lost[n]));
  await collect(srv.base, client('C', 3, 0));
});
after(async () => { await srv?.stop(); });

const q = (path) => get(srv.base, path);
const json = { 'content-type': 'application/json' };

test('overview answers one row per live tag and the evicted list', async () => {
  const r = await q('/api/v1/overview?type=both&samples=2&limit=5');
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'application/json');
  assert.equal(r.json.count, 2);
  assert.deepEqual(r.json.evicted, []);
  assert.deepEqual(r.json.rows.map((row) => row.tag), ['A-B', 'C']);
  const row = r.json.rows[0];
  assert.deepEqual(Object.keys(row), ['counters', 'earliest_timestamp', 'intervals', 'latest_timestamp', 'restarts',
    'rtt_max_ns', 'rtt_p50_ns', 'rtt_p99_max_ns', 'rtt_p99_ns', 'samples', 'silence_secs', 'tag', 'type']);
  assert.equal(row.samples, 2);
  assert.equal(row.counters.lost, 4);
  assert.equal(row.rtt_p99_max_ns, 44);
  assert.equal(row.latest_timestamp, time(4));
  assert.equal((await q('/api/v1/overview?type=server')).text, '{"count":0,"evicted":[],"rows":[]}');
  assert.equal((await q('/api/v1/overview?type=both&tag=X')).text, '{"count":0,"evicted":[],"rows":[]}');
});

test('episodes ranks and limits', async () => {
  const r = await q('/api/v1/episodes?type=client&field=lost&limit=1&fields=sent');
  assert.equal(r.status, 200);
  assert.equal(r.json.count, 1);
  assert.equal(r.json.truncated, true);
  assert.equal(r.json.episodes[0].end_sequence, 4);
  const all = await q('/api/v1/episodes?type=client&field=lost&direction=forward');
  assert.equal(all.text.includes('truncated'), false);
  assert.deepEqual(all.json.episodes.map((e) => [e.tag, e.end_sequence, e.sum_delta]), [['A-B', 2, 5], ['A-B', 4, 4]]);
  assert.equal((await q('/api/v1/episodes?type=client&kind=session')).text, '{"count":0,"episodes":[]}');
});

test('series paints over GET and follows over POST', async () => {
  const painted = await q('/api/v1/series?type=client&tag=A-B,%20nope&tag=C&fields=sent,lost&samples=3');
  assert.equal(painted.status, 200, painted.text);
  assert.deepEqual(Object.keys(painted.json), ['busy', 'failed', 'fields', 'missing', 'series']);
  assert.deepEqual(painted.json.missing, ['nope']);
  const entry = painted.json.series[0];
  assert.deepEqual(entry.sequence, [3, 4]);
  assert.deepEqual(entry.lost, [0, 4]);
  assert.match(entry.next, /^A-B:[0-9a-f]{16}:4$/);

  await collect(srv.base, client('A-B', 5, 9));
  const followed = await post(srv.base, '/api/v1/series',
    JSON.stringify({ type: 'client', after: [entry.next], fields: ['sent'], limit: 30, time: 'offset' }));
  assert.equal(followed.status, 200, followed.text);
  const next = followed.json.series[0];
  assert.deepEqual([next.sequence, next.sent, next.dt_ms, next.gap], [[5], [10], [0], false]);
  assert.equal(next.t0, time(5));
});

test('fleet routes answer argument failures', async () => {
  const cases = [
    ['/api/v1/overview?type=all', "invalid type 'all': must be 'client', 'server', or 'both'"],
    ['/api/v1/overview?type=server&samples=', 'samples must be a positive integer'],
    ['/api/v1/episodes?type=client&field=sent&limit=abc', 'limit must be a positive integer'],
    ['/api/v1/episodes?type=server&field=rtt_min_ns', "invalid field 'rtt_min_ns': server records have no gauges"],
    ['/api/v1/episodes?type=both&kind=counter', 'missing required argument: field'],
    ['/api/v1/series?type=client&fields=sent&tag=a&from=', 'series does not accept from or to'],
    ['/api/v1/series?type=client&fields=sent&after=a', 'after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE'],
    ['/api/v1/series?type=client&fields=sent&after=a:1,b:2', 'after run must be 16 lowercase hex digits'],
    ['/api/v1/series?type=client&fields=&tag=a', 'fields must name at least one field'],
  ];
  for (const [path, message] of cases) {
    const r = await q(path);
    assert.equal(r.status, 400, path);
    assert.equal(r.text, JSON.stringify({ error: message }), path);
  }
  for (const path of ['/api/v1/overview?tag=X', '/api/v1/overview?type=client&tag=a&tag=b',
    '/api/v1/episodes?tag=X', '/api/v1/series?type=client&tag=a', '/api/v1/series?type=client&fields=sent&samples=1&samples=2']) {
    const r = await q(path);
    assert.equal(r.status, 400, path);
    assert.match(r.text, /^Failed to deserialize query string: /, path);
  }
});

test('series POST checks the content type and the body', async () => {
  const body = JSON.stringify({ type: 'client', tag: 'C', fields: 'sent' });
  for (const headers of [{}, { 'content-type': 'text/plain' }]) {
    const r = await post(srv.base, '/api/v1/series', body, headers);
    assert.equal(r.status, 415);
    assert.equal(r.text, '{"error":"Content-Type must be application/json"}');
  }
  const ok = await post(srv.base, '/api/v1/series', body, { 'content-type': 'Application/JSON; charset=utf-8' });
  assert.equal(ok.status, 200);
  for (const bad of ['', 'null', '[1]', '{}x']) {
    const r = await post(srv.base, '/api/v1/series', bad, json);
    assert.equal(r.status, 400, bad);
    assert.equal(r.text, '{"error":"request body must be a JSON object"}');
  }
  const r = await post(srv.base, '/api/v1/series', JSON.stringify({ type: 'client', tag: 'C', fields: 'sent', to: '2024' }));
  assert.equal(r.text, '{"error":"series does not accept from or to"}');
});

test('series body limit and call permits', async () => {
  // 40 tags per call: the body limit is 112 x 40 + 1024 bytes; one permit for the whole server.
  const tight = await startServer({
    storage: { client: { buffer_length: 400, count: 40 } },
    endpoints: { series_max_tags: 40, series_max_calls: 1 },
    backpressure: { retry_after_secs: 7 },
  });
  try {
    const limit = 112 * 40 + 1024;
    const padded = (size) => {
      const base = JSON.stringify({ type: 'client', tag: 'T0', fields: 'sent', pad: '' });
      return base.replace('"pad":""', `"pad":"${'x'.repeat(size - base.length)}"`);
    };
    assert.equal((await post(tight.base, '/api/v1/series', padded(limit), json)).status, 200);
    const over = await post(tight.base, '/api/v1/series', padded(limit + 1), { 'content-type': 'text/plain' });
    assert.equal(over.status, 413);

    // Many concurrent heavy calls against one permit: some are refused at once.
    const tags = Array.from({ length: 40 }, (_, i) => `T${i}`);
    await Promise.all(tags.map(async (tag) => {
      for (let n = 0; n < 360; n++) await collect(tight.base, client(tag, n));
    }));
    const request = JSON.stringify({ type: 'client', tag: tags, samples: 360,
      fields: 'sent,lost,received,rtt_min_ns,rtt_avg_ns,rtt_max_ns,rtt_p99_ns' });
    const answers = await Promise.all(Array.from({ length: 60 }, () => post(tight.base, '/api/v1/series', request, json)));
    const refused = answers.filter((a) => a.status === 503);
    assert.ok(refused.length > 0, 'some call found no permit');
    assert.ok(answers.every((a) => a.status === 200 || a.status === 503));
    assert.equal(refused[0].text, '{"error":"server overloaded"}');
    assert.equal(refused[0].headers.get('retry-after'), '7');
  } finally {
    await tight.stop();
  }
});
