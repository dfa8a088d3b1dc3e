#pragma once
// The query-string reader of the REST GET routes: fills a query's argument record (see
// service/queries.hpp) by name from the decoded query string.
#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

#include "handlers/query_string.hpp"
#include "service/queries.hpp"

namespace kestrum::handlers {

using service::ChangesQuery;
using service::DumpQuery;
using service::EpisodesQuery;
using service::LatestQuery;
using service::OldestQuery;
using service::OptString;
using service::OverviewQuery;
using service::QueryFields;
using service::RangeQuery;
using service::SequenceQuery;
using service::SeriesQuery;
using service::SnapshotQuery;
using service::StatusQuery;
using service::TagsQuery;

// Reads the query string (the text after the target's first '?') into record R, or says why
// it does not fit.
template <typename R>
platform::Expected<R, QueryRejection> read_query(std::string_view query) {
  constexpr auto& bindings = QueryFields<R>::fields;
  std::array<QueryField, bindings.size()> names{};
  for (std::size_t i = 0; i < bindings.size(); ++i)
    names[i] = {bindings[i].name, bindings[i].required != nullptr};
  auto read = read_query_fields(query, names);
  if (!read) return std::move(read).error();
  auto& slots = read.value();
  R record{};
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    if (bindings[i].required != nullptr) {
      record.*(bindings[i].required) = std::move(*slots[i]);
    } else {
      record.*(bindings[i].optional) = std::move(slots[i]);
    }
  }
  return record;
}

}  // namespace kestrum::handlers
