// The query-string reader of the REST routes: percent and plus decoding into pairs, and the
// records of the record routes with their missing and duplicate field refusals. The first byte
// of an input picks the record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "handlers/queries.hpp"

namespace {

template <typename R>
void read_as(std::string_view query) {
  auto read = kestrum::handlers::read_query<R>(query);
  if (!read) {
    (void)kestrum::handlers::query_rejection_response(read.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the route's record, the rest is the query string.
  const std::string_view query(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace kestrum::handlers;
  switch (data[0] % 7) {
    case 0:
      read_as<TagsQuery>(query);
      break;
    case 1:
      read_as<LatestQuery>(query);
      break;
    case 2:
      read_as<OldestQuery>(query);
      break;
    case 3:
      read_as<DumpQuery>(query);
      break;
    case 4:
      read_as<SequenceQuery>(query);
      break;
    case 5:
      read_as<RangeQuery>(query);
      break;
    default:
      read_as<ChangesQuery>(query);
      break;
  }
  return 0;
}
