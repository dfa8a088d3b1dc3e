// In-process benchmark of the answer writer: a record list of 1000 client records written as the
// records answer, whole and projected to three keys (the per-record hot path of every query).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "service/format.hpp"

namespace {

using kestrum::models::ClientStats;
using kestrum::models::Record;

kestrum::service::RecordList sample_list() {
  std::vector<Record<ClientStats>> records(1000);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].sequence = i;
    records[i].data.timestamp = 1'700'000'000'000'000'000 + static_cast<std::int64_t>(i) * 1'000'000'000;
    records[i].data.sent = 1000 + i;
    records[i].data.received = 990 + i;
    records[i].data.rtt_avg_ns = 123'456 + i;
  }
  return kestrum::service::RecordList("probe-eu-1", std::move(records));
}

void BM_RecordsAnswer(benchmark::State& state) {
  auto list = sample_list();
  if (state.range(0) != 0) {
    kestrum::service::FieldSet fields;
    for (const char* name : {"sent", "timestamp", "tag"}) fields.add(name);
    list.project(fields);
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    kestrum::service::append_records_json(out, list);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_RecordsAnswer)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
