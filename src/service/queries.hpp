#pragma once
// The arguments of every query as texts: one plain struct per query, and for each the names of
// its arguments in their reading order, required ones first. The REST routes fill them from the
// query string and the MCP tools from the call's JSON arguments, so each argument list is
// written once. They only collect texts; the query service parses and judges them. Plain
// values, not synchronised.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::service {

using OptString = std::optional<std::string>;

// An optional argument as the query service's borrowed optional text (valid while `s` lives).
inline std::optional<std::string_view> opt(const OptString& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

struct TagsQuery {
  std::string type;
};

struct LatestQuery {
  std::string tag;
  std::string type;
  OptString limit;
};

struct OldestQuery {
  std::string tag;
  std::string type;
  OptString limit;
};

struct DumpQuery {
  std::string tag;
  std::string type;
  OptString limit;
};

// `seq` is optional here; the sequence handler answers its absence itself.
struct SequenceQuery {
  std::string tag;
  std::string type;
  OptString seq;
  OptString limit;
  OptString direction;
};

struct StatusQuery {
  std::string tag;
  std::string type;
};

struct SnapshotQuery {
  std::string tag;
  std::string type;
  OptString limit;
  OptString fields;
};

struct RangeQuery {
  std::string tag;
  std::string type;
  OptString from;
  OptString to;
  OptString limit;
  OptString direction;
  OptString event;
  OptString fields;
};

struct ChangesQuery {
  std::string tag;
  std::string type;
  std::string field;
  OptString min_delta;
  OptString from;
  OptString to;
  OptString limit;
  OptString direction;
  OptString fields;
};

struct OverviewQuery {
  std::string type;
  OptString tag;
  OptString tag_contains;
  OptString samples;
  OptString from;
  OptString to;
};

struct EpisodesQuery {
  std::string type;
  OptString tag;
  OptString tag_contains;
  OptString samples;
  OptString from;
  OptString to;
  OptString field;
  OptString min_delta;
  OptString min_value;
  OptString gap;
  OptString limit;
  OptString direction;
  OptString kind;
};

// `tag` and `after` may repeat on the series route, so they are read from the pair list;
// `from` and `to` are here only so that the route can refuse them.
struct SeriesQuery {
  std::string type;
  std::string fields;
  OptString samples;
  OptString limit;
  OptString tag_contains;
  OptString time;
  OptString from;
  OptString to;
};

// One field of record R: a required text or an optional one.
template <typename R>
struct QueryBinding {
  std::string_view name;
  std::string R::*required = nullptr;
  OptString R::*optional = nullptr;
};

template <typename R>
constexpr QueryBinding<R> req(std::string_view name, std::string R::*member) {
  return {name, member, nullptr};
}
template <typename R>
constexpr QueryBinding<R> opt(std::string_view name, OptString R::*member) {
  return {name, nullptr, member};
}

// The fields of each record in declaration order, required fields first.
template <typename R>
struct QueryFields;

template <>
struct QueryFields<TagsQuery> {
  using R = TagsQuery;
  static constexpr std::array fields{req("type", &R::type)};
};

template <>
struct QueryFields<LatestQuery> {
  using R = LatestQuery;
  static constexpr std::array fields{req("tag", &R::tag), req("type", &R::type), opt("limit", &R::limit)};
};

template <>
struct QueryFields<OldestQuery> {
  using R = OldestQuery;
  static constexpr std::array fields{req("tag", &R::tag), req("type", &R::type), opt("limit", &R::limit)};
};

template <>
struct QueryFields<DumpQuery> {
  using R = DumpQuery;
  static constexpr std::array fields{req("tag", &R::tag), req("type", &R::type), opt("limit", &R::limit)};
};

template <>
struct QueryFields<SequenceQuery> {
  using R = SequenceQuery;
  static constexpr std::array fields{req("tag", &R::tag), req("type", &R::type), opt("seq", &R::seq),
                                     opt("limit", &R::limit), opt("direction", &R::direction)};
};

template <>
struct QueryFields<StatusQuery> {
  using R = StatusQuery;
  static constexpr std::array fields{req("tag", &R::tag), req("type", &R::type)};
};

template <>
struct QueryFields<SnapshotQuery> {
  using R = SnapshotQuery;
  static constexpr std::array fields{req("tag", &R::tag), req("type", &R::type), opt("limit", &R::limit),
                                     opt("fields", &R::fields)};
};

template <>
struct QueryFields<RangeQuery> {
  using R = RangeQuery;
  static constexpr std::array fields{req("tag", &R::tag),     req("type", &R::type),
                                     opt("from", &R::from),   opt("to", &R::to),
                                     opt("limit", &R::limit), opt("direction", &R::direction),
                                     opt("event", &R::event), opt("fields", &R::fields)};
};

template <>
struct QueryFields<ChangesQuery> {
  using R = ChangesQuery;
  static constexpr std::array fields{req("tag", &R::tag),      req("type", &R::type),
                                     req("field", &R::field),  opt("min_delta", &R::min_delta),
                                     opt("from", &R::from),    opt("to", &R::to),
                                     opt("limit", &R::limit),  opt("direction", &R::direction),
                                     opt("fields", &R::fields)};
};

template <>
struct QueryFields<OverviewQuery> {
  using R = OverviewQuery;
  static constexpr std::array fields{
      req("type", &R::type),       opt("tag", &R::tag),   opt("tag_contains", &R::tag_contains),
      opt("samples", &R::samples), opt("from", &R::from), opt("to", &R::to)};
};

template <>
struct QueryFields<EpisodesQuery> {
  using R = EpisodesQuery;
  static constexpr std::array fields{req("type", &R::type),
                                     opt("tag", &R::tag),
                                     opt("tag_contains", &R::tag_contains),
                                     opt("samples", &R::samples),
                                     opt("from", &R::from),
                                     opt("to", &R::to),
                                     opt("field", &R::field),
                                     opt("min_delta", &R::min_delta),
                                     opt("min_value", &R::min_value),
                                     opt("gap", &R::gap),
                                     opt("limit", &R::limit),
                                     opt("direction", &R::direction),
                                     opt("kind", &R::kind)};
};

template <>
struct QueryFields<SeriesQuery> {
  using R = SeriesQuery;
  static constexpr std::array fields{req("type", &R::type),
                                     req("fields", &R::fields),
                                     opt("samples", &R::samples),
                                     opt("limit", &R::limit),
                                     opt("tag_contains", &R::tag_contains),
                                     opt("time", &R::time),
                                     opt("from", &R::from),
                                     opt("to", &R::to)};
};

}  // namespace kestrum::service
