// The tool list as an MCP client takes it: the SDK accepts the list, every input and output
// schema compiles, and the results the tools really return validate against their output
// schemas (the client rejects a call whose "structuredContent" does not). The list is the
// committed fixture, which the C++ tests pin to the server's own text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import Ajv from 'ajv';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import { ListToolsResultSchema } from '@modelcontextprotocol/sdk/types.js';

const list = JSON.parse(readFileSync(new URL('./fixtures/tool_list.json', import.meta.url), 'utf8'));

test('the SDK accepts the tool list', () => {
  const parsed = ListToolsResultSchema.safeParse(list);
  assert.ok(parsed.success, JSON.stringify(parsed.error?.issues));
  assert.equal(list.tools.length, 14);
});

test('every schema compiles, with the SDK validator and with a strict ajv', () => {
  const sdk = new AjvJsonSchemaValidator();
  const strict = new Ajv({ strict: true, allowUnionTypes: true });
  for (const tool of list.tools) {
    for (const key of ['inputSchema', 'outputSchema']) {
      if (!(key in tool)) continue;
      assert.doesNotThrow(() => sdk.getValidator(tool[key]), `${tool.name} ${key}`);
      assert.doesNotThrow(() => strict.compile(tool[key]), `${tool.name} ${key}`);
    }
  }
});

const META = {
  capacity: 691200, count: 2, max_sequence: 41, min_sequence: 0,
  newest_timestamp: '2026-08-15T09:53:08.075463044Z', oldest_timestamp: '2026-08-15T09:46:18.075463044Z',
};
const META_EMPTY_WINDOW = { capacity: 691200, count: 0, max_sequence: 41, min_sequence: 0 };
// Counters at the top of the u64 range arrive in JavaScript as (integral) doubles.
const CLIENT = JSON.parse(`{"duplicated":0,"event":"stats","icmp_host_unreachable":0,
  "icmp_network_unreachable":0,"icmp_port_unreachable":0,"lost":18446744073709551615,"received":5,
  "recv_error":0,"reordered":0,"rtt_avg_ns":306330,"rtt_max_ns":490655,"rtt_min_ns":227447,
  "rtt_p50_ns":0,"rtt_p90_ns":0,"rtt_p95_ns":0,"rtt_p99_ns":0,"send_error":0,"sent":7,
  "sequence":18446744073709551615,"tag":"A-B","timestamp":"2026-08-15T09:53:08.075463044Z",
  "too_high":0,"too_low":0,"uptime_ms":154192085}`);
const PROJECTED = { lost: 3, sequence: 41, tag: 'A-B', timestamp: '2026-08-15T09:53:08.075463044Z' };
const STATUS = {
  metadata: { ...META, count: 42 },
  status: { packets_received: 1, packets_sent: 1, invalid_key: 0, decode_error: 0, recv_error: 0,
    send_error: 0, tag: 'S_1', type: 'server' },
};
const ENTRY = {
  cursor: 12, gap: false, max_sequence: 12, min_sequence: 10, next: 'A-B:000000000000001f:12',
  reset: false, restart: [false, true], rtt_avg_ns: [306330, 0], run: '000000000000001f', sent: [50, null],
  sequence: [11, 12], tag: 'A-B', timestamp: ['2026-08-15T09:53:08.075463044Z', '2026-08-15T09:53:18.075463044Z'],
  truncated: false,
};
const OFFSET_EMPTY = {
  cursor: 12, dt_ms: [], gap: false, max_sequence: 12, min_sequence: 10, next: 'A-B:0000000000000000:12',
  reset: false, restart: [], run: '0000000000000000', sent: [], sequence: [], t0: null, tag: 'A-B',
  truncated: false,
};

// Results as the tools return them, the sparse and optional forms included.
const VALID = {
  collect: [{ sequence: 7, status: 'ok' }],
  list_tags: [
    { count: 1, tags: ['A-B'], type: 'client' },
    { client: { count: 0, tags: [] }, server: { count: 1, tags: ['S_1'] } },
  ],
  get_latest: [{ records: [] }, { metadata: META, records: [CLIENT, CLIENT] }],
  get_oldest: [{ records: [] }],
  dump_tag: [{ metadata: META, records: [CLIENT] }],
  get_sequence: [{ metadata: META_EMPTY_WINDOW, records: [] }],
  get_range: [{ metadata: META_EMPTY_WINDOW, records: [] }, { metadata: META, records: [PROJECTED] }],
  get_changes: [
    { records: [] },
    { metadata: META, records: [{ ...CLIENT, delta: 18446744073709551615 }, { ...PROJECTED, delta: 1 }] },
  ],
  get_status: [{}, STATUS],
  get_snapshot: [
    { latest: { records: [] }, status: {} },
    { latest: { metadata: META, records: [PROJECTED] }, status: STATUS },
  ],
  get_overview: [
    { count: 0, evicted: [], rows: [] },
    {
      count: 2,
      evicted: [{ silence_secs: 3600, tag: 'GONE', type: 'client' },
        { last_timestamp: '2026-08-15T09:53:08.075463044Z', silence_secs: 7, tag: 'S_2', type: 'server' }],
      rows: [
        { counters: { sent: 0 }, intervals: 0, restarts: 0, samples: 0, silence_secs: 0, tag: 'A-B', type: 'client' },
        { counters: { packets_sent: 9 }, earliest_timestamp: '2026-08-15T09:46:18.075463044Z', intervals: 59,
          latest_timestamp: '2026-08-15T09:53:08.075463044Z', restarts: 0, samples: 60, silence_secs: 4,
          tag: 'S_1', type: 'server' },
      ],
    },
  ],
  get_episodes: [
    { count: 0, episodes: [] },
    {
      count: 2,
      episodes: [
        { end_sequence: 5, end_timestamp: '2026-08-15T09:53:08.075463044Z', event: 'stats', kind: 'restart',
          previous_uptime_ms: 9, start_sequence: 5, start_timestamp: '2026-08-15T09:53:08.075463044Z',
          tag: 'A-B', type: 'client', uptime_ms: 1 },
        { end_sequence: 9, end_timestamp: '2026-08-15T09:53:18.075463044Z', field: 'lost', intervals: 2,
          kind: 'counter', peak_delta: 3, start_sequence: 8, start_timestamp: '2026-08-15T09:53:08.075463044Z',
          sum_delta: 4, tag: 'A-B', type: 'client' },
      ],
      truncated: true,
    },
  ],
  get_series: [
    { busy: [], failed: [], fields: [], missing: [], series: [] },
    { busy: ['B'], failed: ['C'], fields: ['sent', 'rtt_avg_ns'], missing: ['D'], series: [ENTRY] },
    { busy: [], failed: [], fields: ['sent'], missing: [], series: [OFFSET_EMPTY] },
    { busy: [], failed: [], fields: ['sent'], missing: [],
      series: [{ ...OFFSET_EMPTY, dt_ms: [0, -2], t0: '2026-08-15T09:53:08.075463044Z' }] },
  ],
};

// Shapes no tool returns, so that the schemas are seen to check something.
const INVALID = {
  collect: [{ status: 'ok' }],
  list_tags: [{ count: 0, tags: [], type: 'both' }],
  get_latest: [{ metadata: META }, { records: [{ tag: 'A-B', sequence: 1 }] }],
  get_changes: [{ records: [PROJECTED] }],
  get_snapshot: [{ status: {} }],
  get_overview: [{ count: 0, rows: [] }],
  get_episodes: [{ episodes: [], count: 0, truncated: 'yes' }],
  get_series: [
    { busy: [], failed: [], fields: [], missing: [], series: [{ ...ENTRY, run: '1F' }] },
    { busy: [], failed: [], fields: [], missing: [], series: [{ ...ENTRY, next: undefined }] },
  ],
};

test('the results the tools return validate against their output schemas', () => {
  const sdk = new AjvJsonSchemaValidator();
  for (const tool of list.tools) {
    if (tool.name === 'get_semantics') {
      assert.ok(!('outputSchema' in tool));
      continue;
    }
    const check = sdk.getValidator(tool.outputSchema);
    assert.ok(VALID[tool.name], `${tool.name} has samples`);
    for (const value of VALID[tool.name]) {
      const r = check(value);
      assert.ok(r.valid, `${tool.name}: ${r.errorMessage} for ${JSON.stringify(value)}`);
    }
    for (const value of INVALID[tool.name] ?? []) {
      // undefined members vanish, as they would on the wire
      assert.equal(check(JSON.parse(JSON.stringify(value))).valid, false, `${tool.name}: ${JSON.stringify(value)}`);
    }
  }
});
