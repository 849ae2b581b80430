// Market-data bodies of 30, 64 and 200 depth-like records through the
// field-set codec: splitting one into entries, splitting and decoding every
// entry, and building it. Times are reported per entry as well. Setup checks
// that each body decodes back to the records it was built from and aborts
// otherwise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "frame/net/field_set_decoder.h"
#include "frame/net/field_set_encoder.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::net::field_set_decoder;
using vadro::net::field_set_encoder;
using vadro::test_support::depth_record;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "field_set_bench: %s\n", what);
  std::abort();
}

std::vector<depth_record> make_records(int entries) {
  std::vector<depth_record> records(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    depth_record& r = records[static_cast<std::size_t>(i)];
    r.trading_day = "20240102";
    r.instrument_id = i % 2 ? "ag2406" : "rb2410";
    r.session_id = i;
    r.last_price = 3500.5 + i;
    r.volume = 1000 + i;
    r.bid1_price = 3500.0 + i;
    r.bid1_volume = 7 * i;
    r.ask1_price = 3501.0 + i;
    r.ask1_volume = 9 * i;
    r.update_time = "09:30:01";
    r.update_msec = 500;
  }
  return records;
}

// The body, and the records it holds.
struct body {
  explicit body(int entries) : records(make_records(entries)), bytes(build()) {}

  std::vector<depth_record> records;
  std::vector<char> bytes;

  std::vector<char> build() const {
    std::vector<char> out(records.size() * 400);
    field_set_encoder e(out.data(), static_cast<int>(out.size()), true);
    for (const depth_record& r : records) {
      if (e.set_field(r) != 0) fail("append refused");
    }
    out.resize(static_cast<std::size_t>(e.get_len()));
    return out;
  }
};

// The body of the given number of entries, built and checked once.
const body& the_body(int entries) {
  static std::map<int, body> bodies;
  if (auto found = bodies.find(entries); found != bodies.end()) return found->second;
  const body& made = bodies.try_emplace(entries, entries).first->second;
  field_set_decoder d(true);
  if (d.decode(made.bytes.data(), static_cast<int>(made.bytes.size())) !=
      static_cast<int>(made.bytes.size()))
    fail("body does not split");
  if (d.field_count() != static_cast<std::size_t>(entries)) fail("wrong entry count");
  const vadro::field_describe& desc = depth_record::describe();
  std::size_t i = 0;
  for (auto itr = d.begin(); itr != d.end(); ++itr, ++i) {
    // The entry holds the record's wire form, and decodes to a record
    // whose wire form it is.
    char wire[2][400];
    int len[2] = {0, 0};
    desc.output_to_stream(&made.records[i], wire[0], &len[0], true);
    depth_record r;
    if (d.get_field(r, itr) != 0) fail("entry does not decode");
    desc.output_to_stream(&r, wire[1], &len[1], true);
    for (int k = 0; k < 2; ++k) {
      if (len[k] != d.field_len(itr) ||
          std::memcmp(wire[k], d.field_buf(itr), static_cast<std::size_t>(len[k])) != 0)
        fail("entry differs from its record");
    }
  }
  return made;
}

void per_entry(benchmark::State& state) {
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Body sizes: below, at and above the room the decoder keeps from the start.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(30)->Arg(64)->Arg(200); }

void BM_Split(benchmark::State& state) {
  const body& b = the_body(static_cast<int>(state.range(0)));
  field_set_decoder d(true);
  const int len = static_cast<int>(b.bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.decode(b.bytes.data(), len));
    benchmark::ClobberMemory();
  }
  per_entry(state);
}
BENCHMARK(BM_Split)->Apply(sizes);

void BM_SplitAndDecode(benchmark::State& state) {
  const body& b = the_body(static_cast<int>(state.range(0)));
  field_set_decoder d(true);
  const int len = static_cast<int>(b.bytes.size());
  depth_record r;
  for (auto _ : state) {
    d.decode(b.bytes.data(), len);
    for (auto itr = d.begin(); itr != d.end(); ++itr) {
      benchmark::DoNotOptimize(d.get_field(r, itr));
      benchmark::ClobberMemory();
    }
  }
  per_entry(state);
}
BENCHMARK(BM_SplitAndDecode)->Apply(sizes);

void BM_Build(benchmark::State& state) {
  const body& b = the_body(static_cast<int>(state.range(0)));
  std::vector<char> area(b.bytes.size() + 1);
  field_set_encoder e(true);
  for (auto _ : state) {
    e.reset(area.data(), static_cast<int>(area.size()));
    for (const depth_record& r : b.records) benchmark::DoNotOptimize(e.set_field(r));
    benchmark::ClobberMemory();
  }
  if (e.get_len() != static_cast<int>(b.bytes.size())) fail("built body differs in length");
  per_entry(state);
}
BENCHMARK(BM_Build)->Apply(sizes);

}  // namespace
