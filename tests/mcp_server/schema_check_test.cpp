// The schema checker of the tool tests refuses what a client would refuse under the announced
// output schemas, and passes their documented shapes.
#include "schema_check.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "mcp_server/output_schemas.hpp"

namespace kestrum::mcp_server {
namespace {

// Each case parses the announced output schema of a tool and checks whether the value passes it. A
// valid and a refused value sit side by side: a string where an integer goes, a type outside its
// enum, records lacking fields, and the differently formed `run` and `next` values of the last
// get_series case.
TEST(SchemaCheck, AnnouncedOutputSchemas) {
  const struct {
    const char* tool;
    const char* value;
    bool valid;
  } cases[] = {
      {"collect", R"({"sequence":7,"status":"ok"})", true},
      {"collect", R"({"sequence":"7","status":"ok"})", false},
      {"list_tags", R"({"count":1,"tags":["A"],"type":"client"})", true},
      {"list_tags", R"({"count":1,"tags":["A"],"type":"both"})", false},
      {"list_tags", R"({"client":{"count":0,"tags":[]},"server":{"count":0,"tags":[]}})", true},
      {"get_latest", R"({"records":[]})", true},
      {"get_latest", R"({"records":[{"sequence":1,"tag":"T"}]})", false},
      {"get_latest", R"({"metadata":{"count":0},"records":[{"sequence":1,"tag":"T","timestamp":"x","z":1}]})",
       true},
      {"get_changes", R"({"records":[{"sequence":1,"tag":"T","timestamp":"x"}]})", false},
      {"get_status", "{}", true},
      {"get_snapshot", R"({"latest":{"records":[]}})", false},
      {"get_series",
       R"({"busy":[],"failed":[],"fields":["sent"],"missing":[],"series":[{"cursor":1,"gap":false,)"
       R"("max_sequence":1,"min_sequence":0,"next":"T:00000000000000ab:1","reset":false,"restart":[false],)"
       R"("run":"00000000000000ab","sent":[null],"sequence":[1],"t0":null,"tag":"T","truncated":false}]})",
       true},
      {"get_series",
       R"({"busy":[],"failed":[],"fields":[],"missing":[],"series":[{"cursor":1,"gap":false,)"
       R"("max_sequence":1,"min_sequence":0,"next":"T:AB:1","reset":false,"restart":[],)"
       R"("run":"AB","sequence":[],"tag":"T","truncated":false}]})",
       false},
  };
  for (const auto& c : cases) {
    // output_schema_json gives schema text, which must parse to an object; as_object throws
    // otherwise.
    const auto schema = boost::json::parse(output_schema_json(c.tool)).as_object();
    EXPECT_EQ(testing::schema_violation(boost::json::parse(c.value), schema).empty(), c.valid)
        << c.tool << " " << c.value;
  }
}

}  // namespace
}  // namespace kestrum::mcp_server
