// The tool argument readers: how every JSON kind of an argument reads, and what is refused.
#include "mcp_server/tool_args.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <string>

#include "support/store_fixture.hpp"

namespace kestrum::mcp_server {
namespace {

// What a reader made of its argument, as one comparable text: "=value", "none" or "!message".
template <typename T>
std::string outcome(const platform::Expected<T>& r) {
  // An error becomes "!" plus its message, so a single expected string covers both success and
  // failure.
  if (!r) return "!" + r.error();
  // The branch is chosen at compile time: an empty optional text shows "none", and numbers are
  // printed with to_string.
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return r.value() ? "=" + *r.value() : "none";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "=" + r.value();
  } else {
    return "=" + std::to_string(r.value());
  }
}

struct ReaderCase {
  const char* arguments;  // JSON text of the argument set
  const char* expected;
};

// Builds a store-backed state with a max_query_limit of 100, and a service over it that
// opt_limit_arg needs in order to know that maximum.
class ToolArgs : public ::testing::Test {
 protected:
  void check(const char* reader, const std::function<std::string(Arguments)>& read,
             std::initializer_list<ReaderCase> cases) {
    for (const auto& c : cases) {
      // The parsed value lives until the read call returns, so the Arguments taken from its
      // address remain valid while the reader runs.
      const auto value = boost::json::parse(c.arguments);
      EXPECT_EQ(read(arguments_of(&value)), c.expected) << reader << " " << c.arguments;
    }
  }
  boost::asio::io_context io;
  std::shared_ptr<const AppState> state =
      service::testing::make_state(io, service::testing::StoreLimits{.max_query_limit = 100});
  service::KestrumService svc{state};
};

// Numbers are taken as text in JSON number form (1e2 reads as 100.0, 5.0 stays 5.0), while
// booleans, arrays and objects are refused; an argument set that is not an object reads as empty.
TEST_F(ToolArgs, OptionalAndRequiredTexts) {
  check("opt_str_arg", [](Arguments a) { return outcome(opt_str_arg(a, "from")); },
        {{R"({})", "none"},
         {R"({"from":null})", "none"},
         {R"({"from":"x"})", "=x"},
         {R"({"from":""})", "="},
         {R"({"from":42})", "=42"},
         {R"({"from":-3})", "=-3"},
         {R"({"from":1.5})", "=1.5"},
         {R"({"from":1e2})", "=100.0"},
         {R"({"from":5.0})", "=5.0"},
         {R"({"from":18446744073709551615})", "=18446744073709551615"},
         {R"({"from":true})", "!argument 'from' must be a string"},
         {R"({"from":["x"]})", "!argument 'from' must be a string"},
         {R"({"from":{}})", "!argument 'from' must be a string"},
         // An argument set that is not an object holds no arguments.
         {R"(["from","x"])", "none"},
         {R"("from")", "none"},
         {R"(null)", "none"}});
  // For a required text, null counts the same as missing, and a value of the wrong kind is refused
  // by name.
  check("req_str_arg", [](Arguments a) { return outcome(req_str_arg(a, "tag")); },
        {{R"({"tag":"a b"})", "=a b"},
         {R"({"tag":""})", "="},
         {R"({})", "!missing required argument: tag"},
         {R"({"tag":null})", "!missing required argument: tag"},
         {R"([1,2])", "!missing required argument: tag"},
         {R"({"tag":42})", "!argument 'tag' must be a string"},
         {R"({"tag":false})", "!argument 'tag' must be a string"},
         {R"({"tag":{"a":1}})", "!argument 'tag' must be a string"}});
}

// Each field of the query keeps its own result, so both errors are there to read.
TEST_F(ToolArgs, QueryArgsReportTheTagFirst) {
  const auto both_bad = boost::json::parse(R"({"type":3})");
  const auto q = parse_query_args(arguments_of(&both_bad));
  EXPECT_EQ(q.tag.error(), "missing required argument: tag");
  EXPECT_EQ(q.type.error(), "argument 'type' must be a string");
}

// opt_limit_arg defaults to 1 and takes integers or integer text with a leading '+'; it refuses 0,
// any float form including 5.0 and 1e2, and anything above the service's maximum of 100.
TEST_F(ToolArgs, LimitSequenceAndFields) {
  check(
      "opt_limit_arg", [this](Arguments a) { return outcome(opt_limit_arg(svc, a)); },
      {{R"({})", "=1"},
       {R"({"limit":null})", "=1"},
       {R"({"limit":5})", "=5"},
       {R"({"limit":"5"})", "=5"},
       {R"({"limit":"+7"})", "=7"},
       {R"({"limit":100})", "=100"},
       {R"({"limit":101})", "!limit 101 exceeds maximum 100 (configure endpoints.max_query_limit to raise)"},
       {R"({"limit":0})", "!limit must be a positive integer"},
       {R"({"limit":5.0})", "!limit must be a positive integer"},
       {R"({"limit":1e2})", "!limit must be a positive integer"},
       {R"({"limit":"abc"})", "!limit must be a positive integer"},
       {R"({"limit":true})", "!argument 'limit' must be a string"},
       {R"({"limit":[5]})", "!argument 'limit' must be a string"}});
  // req_seq_arg accepts 0 up to the largest 64-bit unsigned value and refuses every other value,
  // whatever its kind, with the same message.
  check("req_seq_arg", [](Arguments a) { return outcome(req_seq_arg(a)); },
        {{R"({"seq":0})", "=0"},
         {R"({"seq":"+7"})", "=7"},
         {R"({"seq":7})", "=7"},
         {R"({"seq":18446744073709551615})", "=18446744073709551615"},
         {R"({})", "!missing required argument: seq"},
         {R"({"seq":null})", "!missing required argument: seq"},
         {R"({"seq":-1})", "!seq must be a non-negative integer"},
         {R"({"seq":"-1"})", "!seq must be a non-negative integer"},
         {R"({"seq":1.5})", "!seq must be a non-negative integer"},
         {R"({"seq":""})", "!seq must be a non-negative integer"},
         {R"({"seq":[3]})", "!seq must be a non-negative integer"},
         {R"({"seq":true})", "!seq must be a non-negative integer"}});
  // A string passes as written, while an array of strings is joined with commas and no spaces.
  const char* bad_fields = "!argument 'fields' must be a string or an array of strings";
  check("opt_fields_arg", [](Arguments a) { return outcome(opt_fields_arg(a)); },
        {{R"({})", "none"},
         {R"({"fields":null})", "none"},
         {R"({"fields":"sent, lost"})", "=sent, lost"},
         {R"({"fields":["a","b"]})", "=a,b"},
         {R"({"fields":[]})", "="},
         {R"({"fields":["a",1]})", bad_fields},
         {R"({"fields":3})", bad_fields},
         {R"({"fields":{"a":1}})", bad_fields},
         {R"({"fields":false})", bad_fields}});
}

// Fields are read in the table's order and the read stops at the first refusal, so "to" fails
// before "event" is looked at; unknown keys such as "z" are ignored, and limit is kept as the text
// "3".
TEST_F(ToolArgs, QueryRecordsFillInTableOrderAndStopAtTheFirstRefusal) {
  const auto read = [](const char* text) {
    const auto value = boost::json::parse(text);
    return read_query_args<service::RangeQuery>(arguments_of(&value));
  };
  const auto ok =
      read(R"({"tag":"T","type":"client","from":"x","limit":3,"fields":["sent","lost"],"z":true})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->tag, "T");
  EXPECT_EQ(ok->from, "x");
  EXPECT_EQ(ok->to, std::nullopt);
  EXPECT_EQ(ok->limit, "3");
  EXPECT_EQ(ok->fields, "sent,lost");
  // Only the tag error is reported, although type is wrong too, because tag comes first.
  EXPECT_EQ(read(R"({"type":7})").error(), "missing required argument: tag");
  EXPECT_EQ(read(R"({"tag":"T","type":"x","to":[],"event":{}})").error(), "argument 'to' must be a string");
  EXPECT_EQ(read(R"({"tag":"T","type":"x","fields":5})").error(),
            "argument 'fields' must be a string or an array of strings");
}

}  // namespace
}  // namespace kestrum::mcp_server
