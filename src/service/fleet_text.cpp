/*
 * Builds the three fleet answers as piecewise JSON texts. Each constructor lays down fixed text
 * and list slots in output order through add_text and add_list. write_element later writes one
 * element of a slot on demand, by slot number and index, from the outcome the object owns.
 */
#include "service/fleet_text.hpp"

#include <charconv>
#include <string_view>

#include "platform/json/writer.hpp"
#include "service/fleet.hpp"

namespace kestrum::service {
namespace {

// Returns the opening `{"count":N,"<key>":[`. For example, count 3 with key "rows" gives
// {"count":3,"rows":[. Twenty-four bytes hold any 64-bit count, so to_chars cannot run out of
// room.
std::string count_head(std::size_t count, std::string_view next_key) {
  std::string head = "{\"count\":";
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, count);
  head.append(buf, r.ptr);
  head += ",\"";
  head += next_key;
  head += "\":[";
  return head;
}

}  // namespace

// "count" is the number of rows, not evicted entries. The evicted slot is added first, so
// write_element's list == 0 test must stay in step with this order.
OverviewText::OverviewText(OverviewOutcome::Rows rows) : rows_(std::move(rows)) {
  add_text(count_head(rows_.rows.size(), "evicted"));
  add_list(rows_.evicted.size());
  add_text("],\"rows\":[");
  add_list(rows_.rows.size());
  add_text("]}");
}

void OverviewText::write_element(std::string& out, std::size_t list, std::size_t index) {
  out += list == 0 ? rows_.evicted[index] : rows_.rows[index];
}

EpisodesText::EpisodesText(EpisodesOutcome::Episodes episodes) : episodes_(std::move(episodes)) {
  add_text(count_head(episodes_.episodes.size(), "episodes"));
  add_list(episodes_.episodes.size());
  // The truncated flag comes after the closed array, so the key order stays ascending.
  add_text(episodes_.truncated ? "],\"truncated\":true}" : "]}");
}

void EpisodesText::write_element(std::string& out, std::size_t /*list*/, std::size_t index) {
  const auto& e = episodes_.episodes[index];
  const auto& source = episodes_.sources[e.source];
  std::optional<std::string_view> field;
  // The view points into episodes_, which this object owns, so it stays valid for as long as the
  // text is written.
  if (episodes_.field) field = *episodes_.field;
  append_episode_json(out, e.fold, source.tag, source.type, field);
}

SeriesText::SeriesText(SeriesOutcome::Series series) {
  std::string head;
  json::Writer w(head);
  const auto tags_of = [&](SeriesTagOutcome::Kind kind) {
    w.begin_array();
    for (std::size_t i = 0; i < series.outcomes.size(); ++i) {
      if (series.outcomes[i].kind == kind) w.value(series.tags[i]);
    }
    w.end_array();
  };
  w.begin_object();
  w.key("busy");
  tags_of(SeriesTagOutcome::Kind::Busy);
  w.key("failed");
  tags_of(SeriesTagOutcome::Kind::Failed);
  w.key("fields").begin_array();
  for (const auto& f : series.fields) w.value(f);
  w.end_array();
  w.key("missing");
  tags_of(SeriesTagOutcome::Kind::Missing);
  w.key("series").begin_array().end_array().end_object();
  // The empty series array's "]}" is where the entries go.
  head.resize(head.size() - 2);
  add_text(std::move(head));
  // Only tags whose outcome kind is Series give entries. Those entries are moved out in walk
  // order, and the other kinds appear only as names in the lists above.
  for (auto& o : series.outcomes) {
    if (o.kind == SeriesTagOutcome::Kind::Series) entries_.push_back(std::move(o.entry));
  }
  add_list(entries_.size());
  add_text("]}");
}

void SeriesText::write_element(std::string& out, std::size_t /*list*/, std::size_t index) {
  out += entries_[index];
}

}  // namespace kestrum::service
