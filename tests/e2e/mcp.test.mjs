// The MCP listener driven by the official MCP TypeScript SDK client over both transports, and
// raw HTTP for what that client never sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import { startMcp, basic } from './server.mjs';

const TOOLS = [
  'collect', 'list_tags', 'get_latest', 'get_oldest', 'dump_tag', 'get_sequence', 'get_range',
  'get_changes', 'get_status', 'get_snapshot', 'get_overview', 'get_episodes', 'get_series',
  'get_semantics',
];

const transports = {
  'Streamable HTTP': (mcp, requestInit) => new StreamableHTTPClientTransport(new URL(`${mcp}/mcp`), { requestInit }),
  'legacy SSE': (mcp, requestInit) => new SSEClientTransport(new URL(`${mcp}/mcp/sse`), { requestInit }),
};

async function connect(kind, mcp, requestInit) {
  const client = new Client({ name: 'kestrum-e2e', version: '1.0.0' });
  await client.connect(transports[kind](mcp, requestInit));
  return client;
}

for (const kind of Object.keys(transports)) {
  test(`${kind}: initialize and ping`, async () => {
    const { srv, mcp } = await startMcp();
    try {
      const client = await connect(kind, mcp);
      assert.deepEqual(client.getServerVersion(), { name: 'kestrum', version: '1.7.2' });
      assert.deepEqual(client.getServerCapabilities(), { tools: {} });
      const semantics = await (await fetch(`${srv.base}/api/v1/semantics`)).text();
      assert.equal(client.getInstructions(), semantics);
      assert.deepEqual(await client.ping(), {});
      await client.close();
    } finally {
      await srv.stop();
    }
  });

  test(`${kind}: lists the fourteen tools in order, every output schema compiles`, async () => {
    const { srv, mcp } = await startMcp();
    try {
      const client = await connect(kind, mcp);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), TOOLS);
      const ajv = new AjvJsonSchemaValidator();
      for (const tool of tools) {
        assert.equal(tool.inputSchema.type, 'object', tool.name);
        if (tool.name === 'get_semantics') {
          assert.equal(tool.outputSchema, undefined);
        } else {
          assert.doesNotThrow(() => ajv.getValidator(tool.outputSchema), tool.name);
        }
      }
      await client.close();
    } finally {
      await srv.stop();
    }
  });

  test(`${kind}: an MCP secret refuses a client without credentials`, async () => {
    const { srv, mcp } = await startMcp({ auth: { mcp_secret: 'm:cp' } });
    try {
      await assert.rejects(connect(kind, mcp), (e) => e.code === 401);
      const client = await connect(kind, mcp, { headers: { Authorization: basic('mcp', 'm:cp') } });
      assert.deepEqual(await client.ping(), {});
      await client.close();
    } finally {
      await srv.stop();
    }
  });
}

// One raw request with the Host header of our choosing (fetch always sends the URL's own).
function rawRequest(mcp, method, path, headers, body = '') {
  const { hostname, port } = new URL(mcp);
  return new Promise((resolve, reject) => {
    const req = http.request({ hostname, port, method, path, headers, setHost: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('DNS rebinding: a page that points its own name at the loopback listener is refused', async () => {
  const { srv, mcp } = await startMcp();
  try {
    const port = new URL(mcp).port;
    const list = JSON.stringify({ jsonrpc: '2.0', method: 'tools/call', id: 1, params: { name: 'list_tags', arguments: { type: 'client' } } });
    const headers = { host: `evil.example:${port}`, origin: `http://evil.example:${port}`,
      accept: 'application/json, text/event-stream', 'content-type': 'application/json' };
    for (const [method, path, body] of [['POST', '/mcp', list], ['GET', '/mcp/sse', '']]) {
      const r = await rawRequest(mcp, method, path, headers, body);
      assert.deepEqual(r, { status: 403, text: 'Forbidden' }, `${method} ${path}`);
      const { origin, ...hostOnly } = headers;
      assert.equal((await rawRequest(mcp, method, path, hostOnly, body)).status, 403, `${method} ${path} without Origin`);
    }
    // A loopback Host with a loopback page's Origin is still served, through the SDK client too.
    const ok = await rawRequest(mcp, 'POST', '/mcp', { ...headers, host: `localhost:${port}`, origin: `http://localhost:${port}` }, list);
    assert.equal(ok.status, 200);
    for (const kind of Object.keys(transports)) {
      const client = await connect(kind, mcp, { headers: { Origin: `http://localhost:${port}` } });
      assert.deepEqual(await client.ping(), {}, kind);
      await client.close();
    }
  } finally {
    await srv.stop();
  }
});

test('raw HTTP: refusals the SDK never provokes', async () => {
  const { srv, mcp } = await startMcp();
  try {
    const ping = JSON.stringify({ jsonrpc: '2.0', method: 'ping', id: 1 });
    const both = 'application/json, text/event-stream';
    const cases = [
      ['Accept without the event stream', { accept: 'application/json' }, ping, 406, 'Not Acceptable'],
      ['Accept wildcard', { accept: '*/*' }, ping, 406, 'Not Acceptable'],
      ['protocol 2024-11-05', { accept: both, 'mcp-protocol-version': '2024-11-05' }, ping, 400,
        'Unsupported MCP protocol version'],
      ['batch array', { accept: both }, `[${ping}]`, 400,
        '{"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: invalid type: map, expected a string at line 1 column 41"},"id":null}'],
      ['foreign Origin', { accept: both, origin: 'http://evil.example' }, ping, 403, 'Forbidden'],
      ['own Origin', { accept: both, origin: mcp }, ping, 200, '{"jsonrpc":"2.0","result":{},"id":1}'],
    ];
    for (const [name, headers, body, status, text] of cases) {
      const r = await fetch(`${mcp}/mcp`, { method: 'POST', headers, body });
      assert.equal(r.status, status, name);
      assert.equal(await r.text(), text, name);
    }
    const sse = await fetch(`${mcp}/mcp/sse`, { headers: { origin: 'https://evil.example' } });
    assert.equal(sse.status, 403);
    await sse.arrayBuffer();
  } finally {
    await srv.stop();
  }
});

test('legacy SSE: a session whose client left is gone; shutdown ends open streams', async () => {
  const { srv, mcp } = await startMcp();
  try {
    const abort = new AbortController();
    const res = await fetch(`${mcp}/mcp/sse`, { signal: abort.signal });
    const reader = res.body.getReader();
    let text = '';
    while (!text.includes('\n\n')) text += new TextDecoder().decode((await reader.read()).value);
    const endpoint = /data: (\/mcp\/message\/[0-9a-f]{32})\n/.exec(text)[1];
    const ping = JSON.stringify({ jsonrpc: '2.0', method: 'ping', id: 1 });
    assert.equal((await fetch(mcp + endpoint, { method: 'POST', body: ping })).status, 200);
    abort.abort();
    let status = 200;
    for (let i = 0; i < 100 && status === 200; i++) {
      await new Promise((r) => setTimeout(r, 20));
      status = (await fetch(mcp + endpoint, { method: 'POST', body: ping })).status;
    }
    assert.equal(status, 404);

    // Streams of both transports stay open until the server stops.
    const open = await Promise.all([fetch(`${mcp}/mcp/sse`), fetch(`${mcp}/mcp`)]);
    assert.deepEqual(open.map((r) => r.status), [200, 200]);
    const ended = open.map((r) => r.text());
    const { code } = await srv.stop();
    assert.equal(code, 0);
    await Promise.allSettled(ended);
  } finally {
    await srv.stop().catch(() => {});
  }
});
