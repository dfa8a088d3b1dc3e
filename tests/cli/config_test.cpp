/*
 * Exercises the configuration pipeline in the order a caller uses it. config_template_text renders
 * the default file. parse_config turns JSON text into a Config whose sections and fields may each
 * be absent. with_defaults fills every absent field except the auth secrets, validate checks the
 * nonzero rules, and load_config runs read, parse and validate on a path. Test files go under a
 * per-process temporary directory, which a global test environment removes after every test has
 * run. The reader accepts a section either as an object keyed by field name or as an array of its
 * fields in declaration order.
 */
#include "cli/config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrum::cli {
namespace {

// Stands for the processors the server may run on: the default of endpoints.series_inflight.
constexpr std::uint64_t kProcessors = 13;

// The process id in the name keeps separate test processes from writing into each other's files.
std::filesystem::path temp_dir() {
  return std::filesystem::temp_directory_path() / fmt::format("kestrum_cli_test_{}", ::getpid());
}

// Removes the files the tests wrote.
class TempDirCleanup : public testing::Environment {
 public:
  void TearDown() override { std::filesystem::remove_all(temp_dir()); }
};
// Registering during static initialisation makes gtest call TearDown once after all tests; gtest
// owns the environment object, and the returned pointer is kept only to force the call.
const auto* const kCleanup = testing::AddGlobalTestEnvironment(new TempDirCleanup);

// Writes `text` to a file under the tests' temporary directory and returns its path.
std::string write_temp(const std::string& name, const std::string& text) {
  // create_directories does nothing when the directory already exists, so every call can add
  // another file.
  const auto dir = temp_dir();
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // returned, so readers see the whole text byte for byte.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

TEST(ConfigTemplate, IsByteForByteTheDocumentedLayout) {
  // The text uses two-space indentation, has no trailing newline, and fills every default.
  // series_inflight takes the argument (13 here), and the three secrets hold placeholder values.
  const std::string expected = R"({
  "network": {
    "listen_address": "127.0.0.1",
    "port": 3000,
    "request_timeout_secs": 10
  },
  "auth": {
    "sondrel_secret": "plumbvoxwing",
    "quarrow_secret": "fjordmaple",
    "mcp_secret": "quibtarns"
  },
  "storage": {
    "client": {
      "count": 25,
      "buffer_length": 691200,
      "idle_timeout": 86400
    },
    "server": {
      "count": 5,
      "buffer_length": 691200,
      "idle_timeout": 86400
    }
  },
  "mcp": {
    "enabled": false,
    "listen_address": "127.0.0.1",
    "port": 3101,
    "allow_collect": false,
    "series_max_cells": 10000
  },
  "backpressure": {
    "handler_channel_size": 8192,
    "actor_channel_size": 256,
    "retry_after_secs": 5
  },
  "endpoints": {
    "dump": true,
    "max_query_limit": 1000000,
    "series_max_points": 360,
    "series_max_tags": 4096,
    "series_inflight": 13,
    "series_max_cells": 500000,
    "series_max_calls": 4
  }
})";
  EXPECT_EQ(config_template_text(13), expected);
}

TEST(ConfigTemplate, LoadsBackAsTheDefaultsWithPlaceholderSecrets) {
  // The appended newline shows that whitespace after the document is accepted.
  const std::string path = write_temp("template.json", config_template_text(kProcessors) + "\n");
  auto loaded = load_config(path, kProcessors);
  ASSERT_TRUE(loaded) << loaded.error();
  // with_defaults leaves auth empty, so the template's placeholder secrets are set by hand;
  // otherwise the template loads as exactly the defaults.
  Config expected = Config{}.with_defaults(kProcessors);
  expected.auth = AuthConfig{"plumbvoxwing", "fjordmaple", "quibtarns"};
  EXPECT_EQ(loaded.value(), expected);
}

TEST(ConfigDefaults, FillEverythingButSecretsAndKeepGivenValues) {
  // Starting from an empty Config, every section is filled; auth still equals an empty AuthConfig,
  // and series_inflight takes the processor count passed in.
  const Config d = Config{}.with_defaults(kProcessors);
  EXPECT_EQ(d.network->listen_address, "127.0.0.1");
  EXPECT_EQ(d.network->port, 3000);
  EXPECT_EQ(d.network->request_timeout_secs, 10u);
  EXPECT_EQ(d.auth, AuthConfig{});
  EXPECT_EQ(d.storage->client->count, 25u);
  EXPECT_EQ(d.storage->server->count, 5u);
  EXPECT_EQ(d.storage->server->buffer_length, 691200u);
  EXPECT_EQ(d.storage->server->idle_timeout, 86400u);
  EXPECT_EQ(d.mcp->port, 3101);
  EXPECT_EQ(d.mcp->enabled, false);
  EXPECT_EQ(d.mcp->series_max_cells, 10000u);
  EXPECT_EQ(d.backpressure->handler_channel_size, 8192u);
  EXPECT_EQ(d.backpressure->actor_channel_size, 256u);
  EXPECT_EQ(d.backpressure->retry_after_secs, 5u);
  EXPECT_EQ(d.endpoints->dump, true);
  EXPECT_EQ(d.endpoints->series_inflight, kProcessors);
  EXPECT_EQ(d.endpoints->series_max_calls, 4u);

  // Given values survive with_defaults even when they are zero, empty or false. Port 8080, the
  // empty secret, client count 0 and dump false are kept, and only the absent fields around them
  // are filled. Unset secrets stay nullopt, and a count of 0 is not refused here because
  // with_defaults does not validate.
  auto partial = parse_config(R"({"network": {"port": 8080}, "auth": {"sondrel_secret": ""},
                                  "storage": {"client": {"count": 0}}, "endpoints": {"dump": false}})");
  ASSERT_TRUE(partial) << partial.error();
  const Config c = partial->with_defaults(kProcessors);
  EXPECT_EQ(c.network->port, 8080);
  EXPECT_EQ(c.network->listen_address, "127.0.0.1");
  EXPECT_EQ(c.network->request_timeout_secs, 10u);
  EXPECT_EQ(c.auth->sondrel_secret, "");
  EXPECT_EQ(c.auth->quarrow_secret, std::nullopt);
  EXPECT_EQ(c.storage->client->count, 0u);
  EXPECT_EQ(c.storage->client->buffer_length, 691200u);
  EXPECT_EQ(c.storage->server->count, 5u);
  EXPECT_EQ(c.endpoints->dump, false);
}

// Builds an expected Config from a captureless lambda, so each row sets only the fields it names
// and leaves the rest absent.
Config with(void (*edit)(Config&)) {
  Config c;
  edit(c);
  return c;
}

TEST(ConfigReader, AcceptsObjectsArraysAndNulls) {
  struct Case {
    const char* text;
    Config expected;
  };
  const std::vector<Case> cases = {
      {"{}", Config{}},
      {" \n\t{ }\r\n", Config{}},
      {"[]", Config{}},
      {R"({"auth": null, "mcp": null})", Config{}},
      {R"({"network": ["0.0.0.0", 8080, null]})", with([](Config& c) {
         c.network = NetworkConfig{"0.0.0.0", 8080, std::nullopt};
       })},
      {R"([null, {"quarrow_secret": "q"}])", with([](Config& c) {
         c.auth = AuthConfig{std::nullopt, "q", std::nullopt};
       })},
      {R"({"storage": {"client": [1, 2, 3], "server": {"idle_timeout": 0}}})", with([](Config& c) {
         // A partial object leaves that section's other fields absent, so server here has only
         // idle_timeout, set to 0.
         c.storage = StorageConfig{ClientStorageConfig{1, 2, 3}, ServerStorageConfig{{}, {}, 0}};
       })},
      {R"({"endpoints": {"max_query_limit": 18446744073709551615, "series_inflight": -0}})",
       with([](Config& c) {
         // emplace creates the endpoints section with every field absent before the two fields are
         // set.
         c.endpoints.emplace().max_query_limit = UINT64_MAX;
         c.endpoints->series_inflight = 0;
       })},
      {R"({"network": {"listen_address": "\u0031\u0032\u0037.0.0.1", "port": 65535}})", with([](Config& c) {
         c.network = NetworkConfig{"127.0.0.1", 65535, std::nullopt};
       })},
      {R"({"auth": {"mcp_secret": "\ud83d\ude00 \" \\ \/ \n"}})",
       with([](Config& c) { c.auth.emplace().mcp_secret = "\xF0\x9F\x98\x80 \" \\ / \n"; })},
      {R"({"mcp": [true, "::1", 1, false, 7]})", with([](Config& c) {
         c.mcp = McpConfig{true, "::1", 1, false, 7};
       })},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.text;
  }
}

TEST(ConfigReader, RefusesWithPositionedMessages) {
  // Columns count characters from 1. Errors mostly point at the opening quote of an unknown or
  // duplicate key, at the first character of a wrong value, or at the first trailing character;
  // for "{} {}" column 4 is the second brace. A null value still counts as the first occurrence of
  // a key. An array must have exactly as many elements as the struct has fields. In the last row
  // each two-byte é takes one column, so the 1 sits at column 31.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"null", "invalid type: null, expected struct Config at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {R"({"network": {"prot": 1}})",
       "unknown field `prot`, expected one of `listen_address`, `port`, `request_timeout_secs` at line 1 "
       "column 14"},
      {"{\n  \"nope\": {}\n}",
       "unknown field `nope`, expected one of `network`, `auth`, `storage`, `mcp`, `backpressure`, "
       "`endpoints` "
       "at line 2 column 3"},
      {R"({"network": {"port": null, "port2": 1}})",
       "unknown field `port2`, expected one of `listen_address`, `port`, `request_timeout_secs` at line 1 "
       "column 28"},
      {R"({"network": {"port": 1, "port": 2}})", "duplicate field `port` at line 1 column 25"},
      {R"({"network": {"port": null, "port": 2}})", "duplicate field `port` at line 1 column 28"},
      {R"({"network": {}, "network": {}})", "duplicate field `network` at line 1 column 17"},
      {R"({"network": {"port": 70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 22"},
      {R"({"network": {"port": -1}})", "invalid value: integer `-1`, expected u16 at line 1 column 22"},
      {R"({"network": {"port": 3000.5}})",
       "invalid type: floating point `3000.5`, expected u16 at line 1 column 22"},
      {R"({"network": {"port": 3e3}})",
       "invalid type: floating point `3e3`, expected u16 at line 1 column 22"},
      {R"({"network": {"port": "3000"}})", "invalid type: string \"3000\", expected u16 at line 1 column 22"},
      {R"({"endpoints": {"series_max_calls": 18446744073709551616}})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 36"},
      {R"({"endpoints": {"dump": 1}})", "invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {R"({"auth": {"mcp_secret": 5}})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"auth": {"mcp_secret": true}})",
       "invalid type: boolean `true`, expected a string at line 1 column 25"},
      {R"({"network": "x"})",
       "invalid type: string \"x\", expected struct NetworkConfig at line 1 column 13"},
      {R"({"storage": {"client": 3}})",
       "invalid type: integer `3`, expected struct ClientStorageConfig at line 1 column 24"},
      {R"({"storage": {"server": {"count": []}}})",
       "invalid type: sequence, expected u64 at line 1 column 34"},
      {R"({"storage": {"server": {"count": {}}}})", "invalid type: map, expected u64 at line 1 column 34"},
      {R"({"network": ["0.0.0.0", 8080]})",
       "invalid length 2, expected struct NetworkConfig with 3 elements at line 1 column 29"},
      {R"({"endpoints": []})",
       "invalid length 0, expected struct EndpointsConfig with 7 elements at line 1 column 16"},
      {R"({"network": ["0.0.0.0", 8080, null, 4]})",
       "too many elements, expected struct NetworkConfig with 3 elements at line 1 column 37"},
      {"[null, null, null, null, null, null, null]",
       "too many elements, expected struct Config with 6 elements at line 1 column 38"},
      {R"({"network": {"port": 1,}})", "trailing comma at line 1 column 24"},
      {R"({"network": {"port" 1}})", "expected `:` at line 1 column 21"},
      {R"({"network": {"port": 1 "x": 2}})", "expected `,` or `}` at line 1 column 24"},
      {R"({network: {}})", "key must be a string at line 1 column 2"},
      {R"({"network": {"port": 01}})", "invalid number at line 1 column 23"},
      {R"({"network": {"port": tru}})", "expected value at line 1 column 22"},
      {"{\"auth\": {\"mcp_secret\": \"a\tb\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 27"},
      {R"({"auth": {"mcp_secret": "\x"}})", "invalid escape at line 1 column 27"},
      {R"({"auth": {"mcp_secret": "\ud800"}})", "lone leading surrogate in hex escape at line 1 column 32"},
      {R"({"auth": {"mcp_secret": "abc)", "EOF while parsing a string at line 1 column 29"},
      {"{\"auth\": {\"mcp_secret\": \"\xC3\xA9\xC3\xA9\", 1}}", "key must be a string at line 1 column 31"},
  };
  // ASSERT_FALSE stops before error() is read on an unexpected success.
  for (const auto& [text, message] : cases) {
    auto parsed = parse_config(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(ConfigValidate, RulesInOrder) {
  // validate reports only the first failing rule: client count, server count, client
  // buffer_length, server buffer_length, handler channel size, then actor channel size. With both
  // counts 0, only the client one is named. A zero max_query_limit or mcp series_max_cells still
  // passes validate.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"{}", std::nullopt},
      {R"({"storage": {"client": {"count": 0}, "server": {"count": 0}}})",
       "storage.client.count must be greater than 0"},
      {R"({"storage": {"server": {"count": 0, "buffer_length": 0}}})",
       "storage.server.count must be greater than 0"},
      {R"({"storage": {"client": {"buffer_length": 0}}})",
       "storage.client.buffer_length must be greater than 0"},
      {R"({"storage": {"server": {"buffer_length": 0}}})",
       "storage.server.buffer_length must be greater than 0"},
      {R"({"backpressure": [0, 0, 0]})", "backpressure.handler_channel_size must be greater than 0"},
      {R"({"backpressure": {"actor_channel_size": 0}})",
       "backpressure.actor_channel_size must be greater than 0"},
      {R"({"endpoints": {"max_query_limit": 0}, "mcp": {"series_max_cells": 0}})", std::nullopt},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_config(text);
    ASSERT_TRUE(parsed) << text;
    const auto valid = parsed->with_defaults(kProcessors).validate();
    // Mapping success to nullopt lets one comparison cover both passing and failing rows.
    EXPECT_EQ(valid.ok() ? std::nullopt : std::optional<std::string>(valid.error()), message) << text;
  }
}

TEST(LoadConfig, WrapsEachFailureWithThePath) {
  // A missing file, a directory and bytes that are not UTF-8 are all reported as "config file not
  // found". After the quoted path comes either the system error text or the decoder's message.
  const std::string missing = "/nonexistent/kestrum.json";
  auto r = load_config(missing, kProcessors);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "config file not found '/nonexistent/kestrum.json': No such file or directory");

  const std::string dir = std::filesystem::temp_directory_path().string();
  r = load_config(dir, kProcessors);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("config file not found '{}': Is a directory", dir));

  // The single byte E9 follows "caf"; counting bytes from 0, the opening brace is offset 0 and E9
  // is offset 28.
  const std::string latin1 = write_temp("latin1.json", "{\"auth\": {\"mcp_secret\": \"caf\xE9\"}}");
  r = load_config(latin1, kProcessors);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(fmt::format("config file not found '{}': ", latin1), 0), 0u) << r.error();
  EXPECT_EQ(r.error(), fmt::format("config file not found '{}': stream did not contain valid UTF-8 (invalid "
                                   "byte at offset 28)",
                                   latin1));

  const std::string bad = write_temp("bad.json", "{\"network\": {\"prot\": 1}}");
  r = load_config(bad, kProcessors);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("failed to parse config '{}': unknown field `prot`, expected one of "
                                   "`listen_address`, `port`, `request_timeout_secs` at line 1 column 14",
                                   bad));

  // Validation failures come back without the path prefix, unlike read and parse failures.
  const std::string zero = write_temp("zero.json", R"({"storage": {"client": {"count": 0}}})");
  r = load_config(zero, kProcessors);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "storage.client.count must be greater than 0");

  // An empty object loads as the full defaults, with auth left empty.
  const std::string empty = write_temp("empty.json", "{}");
  r = load_config(empty, kProcessors);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), Config{}.with_defaults(kProcessors));
}

}  // namespace
}  // namespace kestrum::cli
