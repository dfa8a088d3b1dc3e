// The configuration template: every default written out, secrets as their placeholders.
#include <fmt/format.h>

#include <cstdio>

#include "cli/config.hpp"

namespace kestrum::cli {

// Fills the four `{}` slots in order: the three secret placeholders, then `processors` as
// endpoints.series_inflight. The doubled braces are fmt's escape, so each `{{` prints as one `{`.
std::string config_template_text(std::uint64_t processors) {
  return fmt::format(R"({{
  "network": {{
    "listen_address": "127.0.0.1",
    "port": 3000,
    "request_timeout_secs": 10
  }},
  "auth": {{
    "sondrel_secret": "{}",
    "quarrow_secret": "{}",
    "mcp_secret": "{}"
  }},
  "storage": {{
    "client": {{
      "count": 25,
      "buffer_length": 691200,
      "idle_timeout": 86400
    }},
    "server": {{
      "count": 5,
      "buffer_length": 691200,
      "idle_timeout": 86400
    }}
  }},
  "mcp": {{
    "enabled": false,
    "listen_address": "127.0.0.1",
    "port": 3101,
    "allow_collect": false,
    "series_max_cells": 10000
  }},
  "backpressure": {{
    "handler_channel_size": 8192,
    "actor_channel_size": 256,
    "retry_after_secs": 5
  }},
  "endpoints": {{
    "dump": true,
    "max_query_limit": 1000000,
    "series_max_points": 360,
    "series_max_tags": 4096,
    "series_inflight": {},
    "series_max_cells": 500000,
    "series_max_calls": 4
  }}
}})",
                     kSondrelSecretPlaceholder, kQuarrowSecretPlaceholder, kMcpSecretPlaceholder, processors);
}

void print_config_template(std::uint64_t processors) {
  // The trailing newline ends the printed template's last line. fwrite writes the bytes exactly as
  // built, and fflush pushes them out before the caller goes on.
  const std::string text = config_template_text(processors) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kestrum::cli
