/*
 * Tests resolve_fields, which turns a comma-separated field text into the set of keys a projection
 * keeps for one record table. In these cases names are trimmed and matched case by case, empty
 * pieces are skipped and repeats merged, and tag, sequence and timestamp are added to every set.
 * The delta key is accepted only when allow_delta is set, and then it is added even if not named.
 * Absent text yields no set at all, while empty text or an unknown name is an error that names the
 * first bad field.
 */
#include "service/fields.hpp"

#include <gtest/gtest.h>

namespace kestrum::service {
namespace {

struct FieldsCase {
  std::optional<std::string> text;
  bool server;
  bool allow_delta;
  std::vector<std::string> kept;  // empty: no projection (when error is empty)
  std::string error;
};

TEST(ResolveFields, Cases) {
  const FieldsCase cases[] = {
      {std::nullopt, false, false, {}, ""},
      {" sent ,, lost", false, false, {"sent", "lost", "tag", "sequence", "timestamp"}, ""},
      {"event,event,tag", false, false, {"event", "tag", "sequence", "timestamp"}, ""},
      {"", false, false, {}, "fields must name at least one field"},
      {" , ,", false, false, {}, "fields must name at least one field"},
      {"Sent", false, false, {}, "unknown field 'Sent'"},
      {"sent, bogus ,lost", false, false, {}, "unknown field 'bogus'"},
      {"delta", false, false, {}, "unknown field 'delta'"},
      {"delta", false, true, {"tag", "sequence", "timestamp", "delta"}, ""},
      {"lost", false, true, {"lost", "tag", "sequence", "timestamp", "delta"}, ""},
      {"lost", true, false, {}, "unknown field 'lost'"},
      {"packets_sent", true, false, {"packets_sent", "tag", "sequence", "timestamp"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    // The same text is checked against the client or the server table, so "lost" is known to one
    // and unknown to the other.
    const FieldList list = c.server ? FieldList(SERVER_FIELDS) : FieldList(CLIENT_FIELDS);
    const auto r =
        resolve_fields(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, list, c.allow_delta);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // Success with no kept keys means absent text, which must give no set rather than an empty
    // one.
    if (c.kept.empty()) {
      EXPECT_FALSE(r.value().has_value());
      continue;
    }
    const auto& set = *r.value();
    // Equal size plus every expected key present means the set holds exactly these keys, with
    // nothing extra such as delta.
    EXPECT_EQ(set.size(), c.kept.size());
    for (const auto& k : c.kept) EXPECT_TRUE(set.contains(k)) << k;
  }
}

}  // namespace
}  // namespace kestrum::service
