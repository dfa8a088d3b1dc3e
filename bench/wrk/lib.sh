# Shared start-up of the wrk benchmarks; source it. Gives a scratch folder `work` (removed on
# exit together with the server) and
#   bench_config PORT            the usual configuration: 25 client tags, default ring sizes
#   bench_start BIN PORT CONFIG [PREFIX...]
#                                starts BIN (KESTRUM_LOG=warn) under the optional command prefix
#                                (e.g. taskset -c 0-3), sets pid and base, waits for /health
work="$(mktemp -d)"
pid=""
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

bench_config() {
  cat <<JSON
{"network": {"listen_address": "127.0.0.1", "port": $1, "request_timeout_secs": 10},
 "storage": {"client": {"count": 25}},
 "backpressure": {"retry_after_secs": 1}}
JSON
}

bench_start() {
  local bin="$1" port="$2" config="$3"
  shift 3
  printf '%s\n' "$config" >"$work/config.json"
  KESTRUM_LOG=warn "$@" "$bin" --config "$work/config.json" >"$work/server.log" 2>&1 &
  pid=$!
  base="http://127.0.0.1:$port"
  for _ in $(seq 100); do
    # Still alive: an answer may come from another server that holds the port.
    kill -0 "$pid" 2>/dev/null || break
    curl -sf "$base/health" >/dev/null && sleep 0.2 && kill -0 "$pid" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "kestrum did not start on $base (set PORT to another port if it is taken); its log:" >&2
  cat "$work/server.log" >&2
  return 1
}
