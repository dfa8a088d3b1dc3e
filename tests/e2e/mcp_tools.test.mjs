// Every MCP tool called through the official MCP TypeScript SDK client, which checks each
// structured result against the tool's output schema from tools/list. A tool's answer is the
// same JSON text the matching REST route gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { startMcp, get, post } from './server.mjs';
import { CLIENT_TAG, SERVER_TAG, client0, client1, client2, server0 } from './examples.mjs';

const TOOLS = [
  'collect', 'list_tags', 'get_latest', 'get_oldest', 'dump_tag', 'get_sequence', 'get_range',
  'get_changes', 'get_status', 'get_snapshot', 'get_overview', 'get_episodes', 'get_series',
  'get_semantics',
];

// A connected client that has listed the tools, so that every call's structured content is
// checked against the announced output schema.
async function connect(mcp, legacy = false) {
  const client = new Client({ name: 'kestrum-e2e-tools', version: '1.0.0' });
  const transport = legacy
    ? new SSEClientTransport(new URL(`${mcp}/mcp/sse`))
    : new StreamableHTTPClientTransport(new URL(`${mcp}/mcp`));
  await client.connect(transport);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), [...TOOLS].sort());
  for (const t of tools) assert.equal('outputSchema' in t, t.name !== 'get_semantics', t.name);
  return client;
}

// The tool's result, which must be a success; its text is its structured content as JSON.
async function ok(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, false, `${name}: ${r.content?.[0]?.text}`);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  if (name !== 'get_semantics') assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent, name);
  return r;
}

async function refused(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, true, name);
  assert.equal(r.structuredContent, undefined, name);
  return r.content[0].text;
}

const enc = encodeURIComponent;
const NEW_TAG = 'MCP-COLLECTED';

// Tool calls and the REST routes that answer the same query.
const twins = [
  ['list_tags', { type: 'client' }, '/api/v1/tags?type=client'],
  ['list_tags', { type: 'both' }, '/api/v1/tags?type=both'],
  ['get_latest', { tag: CLIENT_TAG, type: 'client', limit: 2 }, `/api/v1/latest?tag=${CLIENT_TAG}&type=client&limit=2`],
  ['get_latest', { tag: 'NOPE', type: 'server' }, '/api/v1/latest?tag=NOPE&type=server'],
  ['get_oldest', { tag: CLIENT_TAG, type: 'client' }, `/api/v1/oldest?tag=${CLIENT_TAG}&type=client`],
  ['dump_tag', { tag: CLIENT_TAG, type: 'client', limit: '1' }, `/api/v1/dump?tag=${CLIENT_TAG}&type=client&limit=1`],
  ['dump_tag', { tag: SERVER_TAG, type: 'server' }, `/api/v1/dump?tag=${SERVER_TAG}&type=server`],
  ['get_sequence', { tag: CLIENT_TAG, type: 'client', seq: 9, limit: 2, direction: 'backward' },
    `/api/v1/sequence?tag=${CLIENT_TAG}&type=client&seq=9&limit=2&direction=backward`],
  ['get_sequence', { tag: CLIENT_TAG, type: 'client', seq: '99' }, `/api/v1/sequence?tag=${CLIENT_TAG}&type=client&seq=99`],
  ['get_range', { tag: CLIENT_TAG, type: 'client', from: client1.timestamp, limit: 5, fields: ['lost', 'event'] },
    `/api/v1/range?tag=${CLIENT_TAG}&type=client&from=${enc(client1.timestamp)}&limit=5&fields=lost,event`],
  ['get_range', { tag: CLIENT_TAG, type: 'client', to: '2000-01-01T00:00:00Z' },
    `/api/v1/range?tag=${CLIENT_TAG}&type=client&to=2000-01-01T00:00:00Z`],
  ['get_changes', { tag: CLIENT_TAG, type: 'client', field: 'sent', min_delta: 10, limit: 2, fields: 'sent' },
    `/api/v1/changes?tag=${CLIENT_TAG}&type=client&field=sent&min_delta=10&limit=2&fields=sent`],
  ['get_changes', { tag: SERVER_TAG, type: 'server', field: 'packets_sent' },
    `/api/v1/changes?tag=${SERVER_TAG}&type=server&field=packets_sent`],
  ['get_status', { tag: CLIENT_TAG, type: 'client' }, `/api/v1/status?tag=${CLIENT_TAG}&type=client`],
  ['get_status', { tag: 'NOPE', type: 'client' }, '/api/v1/status?tag=NOPE&type=client'],
  ['get_snapshot', { tag: CLIENT_TAG, type: 'client', limit: 2, fields: ['sent'] },
    `/api/v1/snapshot?tag=${CLIENT_TAG}&type=client&limit=2&fields=sent`],
  ['get_snapshot', { tag: 'NOPE', type: 'server' }, '/api/v1/snapshot?tag=NOPE&type=server'],
  ['get_episodes', { type: 'client', field: 'lost' }, '/api/v1/episodes?type=client&field=lost'],
  ['get_episodes', { type: 'both', kind: 'session', limit: 5 }, '/api/v1/episodes?type=both&kind=session&limit=5'],
  ['get_series', { type: 'client', tag: CLIENT_TAG, fields: ['sent', 'rtt_avg_ns'], samples: 3 },
    `/api/v1/series?type=client&tag=${CLIENT_TAG}&fields=sent,rtt_avg_ns&samples=3`],
  ['get_series', { type: 'client', tag_contains: 'HERON', fields: 'lost', time: 'offset' },
    '/api/v1/series?type=client&tag_contains=HERON&fields=lost&time=offset'],
  ['get_series', { type: 'client', tag: [CLIENT_TAG, 'NOPE'], fields: 'lost' },
    `/api/v1/series?type=client&tag=${CLIENT_TAG},NOPE&fields=lost`],
];

// First refusals, a few per tool family.
const refusals = [
  ['get_latest', {}, 'Error: missing required argument: tag'],
  ['get_oldest', { tag: CLIENT_TAG, type: 'client', limit: 0 }, 'Error: limit must be a positive integer'],
  ['dump_tag', { tag: CLIENT_TAG, type: 'both' }, "Error: invalid type 'both': must be 'client' or 'server'"],
  ['list_tags', { type: 'Both' }, "Error: invalid type 'Both': must be 'client' or 'server'"],
  ['collect', { payload: 5 }, "Error: argument 'payload' must be a JSON string or object"],
  ['collect', { payload: { tag: 'a b', timestamp: client0.timestamp, event: 'stats' } },
    "Error: tag contains invalid character: ' '"],
  ['get_sequence', { tag: CLIENT_TAG, type: 'client', seq: -1 }, 'Error: seq must be a non-negative integer'],
  ['get_status', { tag: 5, type: 'client' }, "Error: argument 'tag' must be a string"],
  ['get_snapshot', { tag: CLIENT_TAG, type: 'client', fields: 'delta' }, "Error: unknown field 'delta'"],
  ['get_range', { tag: CLIENT_TAG, type: 'client', from: '2026-01-01T00:00:00.000000001Z', to: '2026-01-01T00:00:00Z' },
    "Error: 'from' (2026-01-01T00:00:00.000000001Z) must not be after 'to' (2026-01-01T00:00:00Z)"],
  ['get_changes', { tag: CLIENT_TAG, type: 'client', field: 'rtt_avg_ns' },
    "Error: invalid field 'rtt_avg_ns': valid client fields are: sent, received, lost, reordered, duplicated, "
    + 'too_low, too_high, send_error, recv_error, icmp_port_unreachable, icmp_host_unreachable, icmp_network_unreachable'],
  ['get_overview', { type: 'all' }, "Error: invalid type 'all': must be 'client', 'server', or 'both'"],
  ['get_overview', { type: 'client', samples: true }, "Error: argument 'samples' must be a string"],
  ['get_episodes', { type: 'client', kind: 3 }, "Error: invalid kind '3': must be 'counter', 'gauge', or 'session'"],
  ['get_series', undefined, 'Error: request body must be a JSON object'],
  ['get_series', { type: 'client', tag: CLIENT_TAG, after: `${CLIENT_TAG}:1`, fields: 'lost' },
    'Error: tag cannot be combined with after'],
];

let srv;
let mcp;
before(async () => {
  ({ srv, mcp } = await startMcp({
    storage: { client: { buffer_length: 100 }, server: { buffer_length: 100 } },
    mcp: { allow_collect: true },
  }));
  for (const [tag, r] of [[CLIENT_TAG, client0], [CLIENT_TAG, client1], [CLIENT_TAG, client2], [SERVER_TAG, server0]]) {
    const answer = await post(srv.base, '/api/v1/collect', JSON.stringify({ tag, ...r }));
    assert.equal(answer.status, 202);
  }
});
after(async () => { await srv?.stop(); });

test('Streamable HTTP: every tool answers what its REST route answers', async () => {
  const client = await connect(mcp);
  try {
    for (const [name, args, path] of twins) {
      const rest = await get(srv.base, path);
      assert.equal(rest.status, 200, `${path}: ${rest.text}`);
      const r = await ok(client, name, args);
      assert.equal(r.content[0].text, rest.text, `${name} ${JSON.stringify(args)}`);
    }

    // The overview's silence_secs moves with the clock; the rest is the REST answer.
    const still = (o) => JSON.parse(JSON.stringify(o), (k, v) => (k === 'silence_secs' ? 0 : v));
    const overview = await ok(client, 'get_overview', { type: 'both', samples: 10 });
    const restOverview = await get(srv.base, '/api/v1/overview?type=both&samples=10');
    assert.deepEqual(still(overview.structuredContent), still(restOverview.json));
    assert.equal(overview.structuredContent.count, 2);

    const semantics = await ok(client, 'get_semantics', { ignored: true });
    assert.equal(semantics.content[0].text, (await get(srv.base, '/api/v1/semantics')).text);
    assert.equal(semantics.structuredContent, undefined);

    // Both payload forms store a record; the REST route then reads them back.
    const payload = { tag: NEW_TAG, ...client0 };
    const asObject = await ok(client, 'collect', { payload });
    assert.deepEqual(asObject.structuredContent, { sequence: 0, status: 'ok' });
    const asText = await ok(client, 'collect', { payload: JSON.stringify(payload) });
    assert.deepEqual(asText.structuredContent, { sequence: 1, status: 'ok' });
    const back = await get(srv.base, `/api/v1/dump?tag=${NEW_TAG}&type=client`);
    assert.deepEqual(back.json.records.map((r) => r.sequence), [0, 1]);

    // Following a painted series from its cursor.
    const painted = await ok(client, 'get_series', { type: 'client', tag: CLIENT_TAG, fields: 'sent' });
    const next = painted.structuredContent.series[0].next;
    const followed = await ok(client, 'get_series', { type: 'client', after: next, fields: 'sent' });
    assert.deepEqual(followed.structuredContent.series[0].sequence, []);
  } finally {
    await client.close();
  }
});

test('Streamable HTTP: refusals are tool errors with the exact text', async () => {
  const client = await connect(mcp);
  try {
    for (const [name, args, text] of refusals) {
      assert.equal(await refused(client, name, args), text, `${name} ${JSON.stringify(args)}`);
    }
    await assert.rejects(client.callTool({ name: 'Collect', arguments: {} }),
      (e) => e.code === -32601 && /Unknown tool: Collect/.test(e.message));
  } finally {
    await client.close();
  }
});

test('collect and dump_tag refuse every call while switched off', async () => {
  const off = await startMcp({ endpoints: { dump: false } });
  const client = await connect(off.mcp);
  try {
    assert.equal(await refused(client, 'collect', { payload: { tag: NEW_TAG, ...client0 } }),
      'Error: collect is disabled via configuration (set mcp.allow_collect=true to enable)');
    assert.equal(await refused(client, 'dump_tag', {}),
      'Error: dump is disabled via configuration (set endpoints.dump=true to enable)');
    assert.equal((await get(off.srv.base, `/api/v1/tags?type=client`)).json.count, 0);
  } finally {
    await client.close();
    await off.srv.stop();
  }
});

test('legacy SSE: the same answers and refusals', async () => {
  const client = await connect(mcp, true);
  try {
    for (const [name, args, path] of twins.filter(([n]) => ['get_latest', 'get_snapshot', 'get_series'].includes(n))) {
      const r = await ok(client, name, args);
      assert.equal(r.content[0].text, (await get(srv.base, path)).text, name);
    }
    for (const [name, args, text] of refusals.slice(0, 3)) {
      assert.equal(await refused(client, name, args), text, name);
    }
  } finally {
    await client.close();
  }
});

// A dump far longer than the server builds whole is written as it is serialised; the SDK client
// still receives the one reply, on both transports, with the REST route's text.
test('a long dump arrives whole on both transports', async () => {
  const RECORDS = 3000;
  const big = await startMcp({ storage: { client: { buffer_length: RECORDS } } });
  try {
    const body = JSON.stringify({ tag: 'BIG', ...client0 });
    for (let i = 0; i < RECORDS; i += 100) {
      const answers = await Promise.all(Array.from({ length: 100 },
        () => post(big.srv.base, '/api/v1/collect', body)));
      for (const a of answers) assert.equal(a.status, 202);
    }
    const rest = await get(big.srv.base, '/api/v1/dump?tag=BIG&type=client');
    assert.equal(rest.json.records.length, RECORDS);
    assert.ok(rest.text.length > 1 << 20, `${rest.text.length} bytes`);
    for (const legacy of [false, true]) {
      const client = await connect(big.mcp, legacy);
      try {
        const r = await ok(client, 'dump_tag', { tag: 'BIG', type: 'client' });
        assert.equal(r.content[0].text, rest.text, legacy ? 'legacy SSE' : 'Streamable HTTP');
      } finally {
        await client.close();
      }
    }
  } finally {
    await big.srv.stop();
  }
});
