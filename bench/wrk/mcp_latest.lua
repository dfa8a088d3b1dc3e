-- POST /mcp (Streamable HTTP): tools/call of get_latest for one tag, the MCP twin of
-- GET /api/v1/latest?tag=BENCH-MCP-TAG&type=client.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["MCP-Protocol-Version"] = "2025-06-18"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call",' ..
  '"params":{"name":"get_latest","arguments":{"tag":"BENCH-MCP-TAG","type":"client"}}}'
