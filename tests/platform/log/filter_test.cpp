#include <gtest/gtest.h>

#include <string>

#include "platform/log/filter.hpp"

namespace kestrum::log {
namespace {

struct FilterCase {
  const char* directives;
  const char* target;
  Level level;
  bool passes;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, DecidesByMostSpecificTarget) {
  const auto& c = GetParam();
  auto filter = Filter::parse(c.directives);
  ASSERT_TRUE(filter.has_value()) << c.directives;
  EXPECT_EQ(filter->enabled(c.level, c.target), c.passes)
      << "directives '" << c.directives << "' target " << c.target << " level " << static_cast<int>(c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        // A bare level applies to every target.
        FilterCase{"info", "kestrum", Level::Info, true}, FilterCase{"info", "kestrum", Level::Debug, false},
        FilterCase{"info", "kestrum::storage::dispatcher", Level::Error, true},
        FilterCase{"debug", "kestrum::auth", Level::Debug, true},
        FilterCase{"debug", "kestrum::auth", Level::Trace, false},
        FilterCase{"TRACE", "x", Level::Trace, true}, FilterCase{"warn", "kestrum", Level::Info, false},
        FilterCase{"error", "kestrum", Level::Warn, false}, FilterCase{"off", "kestrum", Level::Error, false},
        FilterCase{"4", "kestrum", Level::Debug, true}, FilterCase{"4", "kestrum", Level::Trace, false},
        // A target directive covers the target and its :: children, and only those.
        FilterCase{"info,kestrum::auth=debug", "kestrum::auth", Level::Debug, true},
        FilterCase{"info,kestrum::auth=debug", "kestrum::auth::check", Level::Debug, true},
        FilterCase{"info,kestrum::auth=debug", "kestrum::authz", Level::Debug, false},
        FilterCase{"info,kestrum::auth=debug", "kestrum", Level::Debug, false},
        FilterCase{"info,kestrum::auth=debug", "kestrum", Level::Info, true},
        // Without a bare level, targets outside every directive are off.
        FilterCase{"kestrum::storage=trace", "kestrum::storage::dispatcher", Level::Trace, true},
        FilterCase{"kestrum::storage=trace", "kestrum", Level::Error, false},
        FilterCase{"kestrum::auth", "kestrum::auth", Level::Trace, true},
        // The most specific target wins, in either order, including a quieter one.
        FilterCase{"kestrum=debug,kestrum::storage=warn", "kestrum::storage::dispatcher", Level::Info, false},
        FilterCase{"kestrum::storage=warn,kestrum=debug", "kestrum::storage::dispatcher", Level::Info, false},
        FilterCase{"kestrum::storage=warn,kestrum=debug", "kestrum::mcp_server", Level::Debug, true},
        FilterCase{"trace,kestrum::auth=off", "kestrum::auth", Level::Error, false},
        // The later of two directives for the same target or the bare level wins.
        FilterCase{"kestrum=debug,kestrum=warn", "kestrum", Level::Info, false},
        FilterCase{"debug,warn", "kestrum", Level::Info, false},
        // Spaces around directives and empty items are tolerated.
        FilterCase{" info , kestrum::auth=debug ,", "kestrum::auth", Level::Debug, true}),
    // Cases are named by position: the default name prints the case's pointer bytes, which change
    // from run to run, so the test runner would look up names that no longer exist.
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::to_string(info.index); });

TEST(Filter, RejectsWhatIsNotADirectiveList) {
  for (const char* bad : {"", " ", ",", "verbose=", "kestrum=verbose", "=debug", "kestrum::auth=debug,x y",
                          "kestrum[request]=debug", "info,kestrum={}", "6", "kestrum=debug=info"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << "'" << bad << "'";
  }
}

TEST(Filter, InfoIsTheFallback) {
  auto f = Filter::info();
  EXPECT_TRUE(f.enabled(Level::Info, "kestrum::anything"));
  EXPECT_TRUE(f.enabled(Level::Error, "kestrum"));
  EXPECT_FALSE(f.enabled(Level::Debug, "kestrum"));
}

}  // namespace
}  // namespace kestrum::log
