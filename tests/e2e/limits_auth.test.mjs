// Overload answers, the dump switch and Basic authentication on the record routes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, get, post, basic } from './server.mjs';

const record = (tag) => JSON.stringify({
  tag, event: 'stats', timestamp: '2026-08-15T09:52:39.160435094Z', uptime_ms: 1, packets_sent: 1,
  packets_received: 1, send_error: 0, recv_error: 0, decode_error: 0, invalid_key: 0,
});

test('a full tag table refuses a new tag with Retry-After, live tags still store', async () => {
  const srv = await startServer({ storage: { server: { count: 1, buffer_length: 10 } }, backpressure: { retry_after_secs: 2 } });
  try {
    assert.equal((await post(srv.base, '/api/v1/collect', record('A'))).status, 202);
    const refused = await post(srv.base, '/api/v1/collect', record('B'));
    assert.equal(refused.status, 503);
    assert.equal(refused.text, `{"error":"storage full for tag 'B': maximum concurrent tags reached"}`);
    assert.equal(refused.headers.get('retry-after'), '2');
    const again = await post(srv.base, '/api/v1/collect', record('A'));
    assert.equal(again.text, '{"sequence":1,"status":"ok"}');
    // The same tag is independent under the other record type.
    const latest = await get(srv.base, '/api/v1/latest?tag=B&type=server');
    assert.equal(latest.text, '{"records":[]}');
  } finally {
    await srv.stop();
  }
});

test('retry_after_secs 0 sends no Retry-After; dump can be switched off', async () => {
  const srv = await startServer({
    storage: { server: { count: 1, buffer_length: 10 } },
    backpressure: { retry_after_secs: 0 },
    endpoints: { dump: false },
  });
  try {
    assert.equal((await post(srv.base, '/api/v1/collect', record('A'))).status, 202);
    const refused = await post(srv.base, '/api/v1/collect', record('B'));
    assert.equal(refused.status, 503);
    assert.equal(refused.headers.get('retry-after'), null);
    assert.equal((await get(srv.base, '/api/v1/dump?tag=A&type=server')).status, 404);
    assert.equal((await get(srv.base, '/api/v1/latest?tag=A&type=server')).status, 200);
  } finally {
    await srv.stop();
  }
});

test('secrets guard collect and queries; health stays open', async () => {
  const srv = await startServer({ auth: { sondrel_secret: 's3cret', quarrow_secret: 'q:uery' } });
  try {
    const sondrel = { 'content-type': 'application/json', authorization: basic('sondrel', 's3cret') };
    const quarrow = { authorization: basic('quarrow', 'q:uery') };
    const cases = [
      ['collect, no credentials', () => post(srv.base, '/api/v1/collect', record('A')), 401],
      ['collect, quarrow credentials', () => post(srv.base, '/api/v1/collect', record('A'),
        { 'content-type': 'application/json', ...quarrow }), 401],
      ['collect, sondrel credentials', () => post(srv.base, '/api/v1/collect', record('A'), sondrel), 202],
      ['latest, no credentials', () => get(srv.base, '/api/v1/latest?tag=A&type=server'), 401],
      ['latest, sondrel credentials', () => get(srv.base, '/api/v1/latest?tag=A&type=server',
        { authorization: sondrel.authorization }), 401],
      ['latest, quarrow credentials', () => get(srv.base, '/api/v1/latest?tag=A&type=server', quarrow), 200],
      ['unknown api path, no credentials', () => get(srv.base, '/api/v1/nothing'), 401],
      ['health, no credentials', () => get(srv.base, '/health'), 200],
    ];
    for (const [name, run, status] of cases) {
      const r = await run();
      assert.equal(r.status, status, name);
      if (status === 401) {
        assert.equal(r.headers.get('www-authenticate'), 'Basic realm="kestrum"', name);
        assert.equal(r.text, 'Unauthorized', name);
      }
    }
    const latest = await get(srv.base, '/api/v1/latest?tag=A&type=server', quarrow);
    assert.equal(latest.json.records[0].packets_sent, 1);
  } finally {
    await srv.stop();
  }
});
