// Starts the built binary on a free port with a temporary configuration file and stops it
// with SIGTERM. KESTRUM_BIN names the binary.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function startServer(config = {}) {
  const bin = process.env.KESTRUM_BIN;
  if (!bin) throw new Error('KESTRUM_BIN must name the kestrum binary');
  const port = await freePort();
  const dir = mkdtempSync(join(tmpdir(), 'kestrum-e2e-'));
  const path = join(dir, 'config.json');
  const full = {
    ...config,
    network: { listen_address: '127.0.0.1', port, ...(config.network ?? {}) },
  };
  writeFileSync(path, JSON.stringify(full));
  const child = spawn(bin, ['--config', path, '--log-format', 'json'], {
    env: { ...process.env, KESTRUM_LOG: process.env.KESTRUM_LOG ?? 'info', NO_COLOR: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 10000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`kestrum exited early:\n${output}`);
    try {
      const r = await fetch(`${base}/health`);
      await r.arrayBuffer();
      break;
    } catch {
      if (Date.now() > deadline) {
        child.kill('SIGKILL');
        throw new Error(`kestrum did not start:\n${output}`);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  return {
    base,
    port,
    output: () => output,
    async stop() {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const result = await exited;
      clearTimeout(timer);
      rmSync(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// The server with its MCP listener enabled on a free port of its own; `config.mcp` adds to
// that section. Returns the server and the MCP listener's base URL.
export async function startMcp(config = {}) {
  const mcpPort = await freePort();
  const srv = await startServer({ ...config, mcp: { ...(config.mcp ?? {}), enabled: true, port: mcpPort } });
  const mcp = `http://127.0.0.1:${mcpPort}`;
  // The MCP listener starts before the main one answers; still, wait until it does.
  for (let i = 0; i < 100; i++) {
    try {
      await (await fetch(`${mcp}/none`)).arrayBuffer();
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return { srv, mcp };
}

export function basic(user, secret) {
  return 'Basic ' + Buffer.from(`${user}:${secret}`).toString('base64');
}

// GET with the body read as text and parsed as JSON when it is JSON.
export async function get(base, path, headers = {}) {
  const r = await fetch(base + path, { headers });
  const text = await r.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: r.status, headers: r.headers, text, json };
}

export async function post(base, path, body, headers = { 'content-type': 'application/json' }) {
  const r = await fetch(base + path, { method: 'POST', headers, body });
  const text = await r.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: r.status, headers: r.headers, text, json };
}
