// Wire codec of described records against hand-written code for the same
// record, side by side in one program: the hand-written decoder and encoder
// know every offset at compile time and are the floor the described codec is
// measured against. Two hand-written decoders: the reference, which zeroes
// the record first as the described contract says, and the minimal floor,
// which writes only what a reader needs (byte-swapped loads into the
// struct, each string copied with its terminator and its length found in
// the wire bytes, no zeroing of the whole record). The described decode
// also runs member by member, the interpreter the compiled plan replaced. Numbers travel big-endian and are swapped, as on a
// little-endian host reading network order. Setup checks that both sides
// produce the same bytes and aborts otherwise, so a faster but wrong codec
// cannot show up as a gain.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "frame/crypt/cipher.h"
#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
using vadro::int32_type;
using vadro::string_type;
using vadro::crypt::cipher;
using vadro::test_support::depth_record;
using vadro::test_support::vzint_record;

constexpr int depth_wire_size = 326;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "field_codec_bench: %s\n", what);
  std::abort();
}

// ---- hand-written codec of depth_record -----------------------------------

void get_i32(const char* p, int32_type& v) {
  std::uint32_t u;
  std::memcpy(&u, p, 4);
  u = __builtin_bswap32(u);
  std::memcpy(&v.value, &u, 4);
}

template <typename D>
void get_f64(const char* p, D& v) {
  std::uint64_t u;
  std::memcpy(&u, p, 8);
  u = __builtin_bswap64(u);
  std::memcpy(&v.value, &u, 8);
}

// The terminator slot is left as the zeroed record has it.
template <int N>
void get_str(const char* p, string_type<N>& s) {
  std::memcpy(s.value, p, N);
  s.len = static_cast<std::uint32_t>(strnlen(s.value, N));
}

void put_i32(char* p, const int32_type& v) {
  std::uint32_t u;
  std::memcpy(&u, &v.value, 4);
  u = __builtin_bswap32(u);
  std::memcpy(p, &u, 4);
}

template <typename D>
void put_f64(char* p, const D& v) {
  std::uint64_t u;
  std::memcpy(&u, &v.value, 8);
  u = __builtin_bswap64(u);
  std::memcpy(p, &u, 8);
}

template <int N>
void put_str(char* p, const string_type<N>& s) {
  std::memcpy(p, s.value, N);
}

// Same contract as the bounded reader for this one record: the bytes used,
// or -1 with the record zeroed when the input is short. Kept out of line, as
// the described reader is, so that both sides pay one call per record.
[[gnu::noinline]] int hand_decode(const char* p, std::size_t avail, depth_record& r) {
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  if (avail < depth_wire_size) return -1;
  get_str(p + 0, r.trading_day);
  get_str(p + 8, r.group_id);
  get_i32(p + 16, r.session_id);
  get_f64(p + 20, r.pre_settlement_price);
  get_f64(p + 28, r.pre_close_price);
  get_f64(p + 36, r.pre_open_interest);
  get_f64(p + 44, r.pre_delta);
  get_f64(p + 52, r.open_price);
  get_f64(p + 60, r.high_price);
  get_f64(p + 68, r.low_price);
  get_f64(p + 76, r.close_price);
  get_f64(p + 84, r.upper_limit_price);
  get_f64(p + 92, r.lower_limit_price);
  get_f64(p + 100, r.settlement_price);
  get_f64(p + 108, r.curr_delta);
  get_f64(p + 116, r.last_price);
  get_i32(p + 124, r.volume);
  get_f64(p + 128, r.turn_over);
  get_f64(p + 136, r.open_interest);
  get_f64(p + 144, r.bid1_price);
  get_i32(p + 152, r.bid1_volume);
  get_f64(p + 156, r.ask1_price);
  get_i32(p + 164, r.ask1_volume);
  get_f64(p + 168, r.bid2_price);
  get_i32(p + 176, r.bid2_volume);
  get_f64(p + 180, r.bid3_price);
  get_i32(p + 188, r.bid3_volume);
  get_f64(p + 192, r.ask2_price);
  get_i32(p + 200, r.ask2_volume);
  get_f64(p + 204, r.ask3_price);
  get_i32(p + 212, r.ask3_volume);
  get_f64(p + 216, r.bid4_price);
  get_i32(p + 224, r.bid4_volume);
  get_f64(p + 228, r.bid5_price);
  get_i32(p + 236, r.bid5_volume);
  get_f64(p + 240, r.ask4_price);
  get_i32(p + 248, r.ask4_volume);
  get_f64(p + 252, r.ask5_price);
  get_i32(p + 260, r.ask5_volume);
  get_str(p + 264, r.update_time);
  get_i32(p + 272, r.update_msec);
  get_str(p + 276, r.instrument_id);
  get_i32(p + 306, r.ins_int_id);
  get_f64(p + 310, r.banding_upper_price);
  get_f64(p + 318, r.banding_lower_price);
  return depth_wire_size;
}

// The minimal floor: the same members, no memset, lengths from the wire.
template <int N>
void get_str_min(const char* p, string_type<N>& s) {
  std::memcpy(s.value, p, N);
  s.value[N] = '\0';
  s.len = static_cast<std::uint32_t>(strnlen(p, N));
}

[[gnu::noinline]] int hand_decode_minimal(const char* p, std::size_t avail, depth_record& r) {
  if (avail < depth_wire_size) return -1;
  get_str_min(p + 0, r.trading_day);
  get_str_min(p + 8, r.group_id);
  get_i32(p + 16, r.session_id);
  get_f64(p + 20, r.pre_settlement_price);
  get_f64(p + 28, r.pre_close_price);
  get_f64(p + 36, r.pre_open_interest);
  get_f64(p + 44, r.pre_delta);
  get_f64(p + 52, r.open_price);
  get_f64(p + 60, r.high_price);
  get_f64(p + 68, r.low_price);
  get_f64(p + 76, r.close_price);
  get_f64(p + 84, r.upper_limit_price);
  get_f64(p + 92, r.lower_limit_price);
  get_f64(p + 100, r.settlement_price);
  get_f64(p + 108, r.curr_delta);
  get_f64(p + 116, r.last_price);
  get_i32(p + 124, r.volume);
  get_f64(p + 128, r.turn_over);
  get_f64(p + 136, r.open_interest);
  get_f64(p + 144, r.bid1_price);
  get_i32(p + 152, r.bid1_volume);
  get_f64(p + 156, r.ask1_price);
  get_i32(p + 164, r.ask1_volume);
  get_f64(p + 168, r.bid2_price);
  get_i32(p + 176, r.bid2_volume);
  get_f64(p + 180, r.bid3_price);
  get_i32(p + 188, r.bid3_volume);
  get_f64(p + 192, r.ask2_price);
  get_i32(p + 200, r.ask2_volume);
  get_f64(p + 204, r.ask3_price);
  get_i32(p + 212, r.ask3_volume);
  get_f64(p + 216, r.bid4_price);
  get_i32(p + 224, r.bid4_volume);
  get_f64(p + 228, r.bid5_price);
  get_i32(p + 236, r.bid5_volume);
  get_f64(p + 240, r.ask4_price);
  get_i32(p + 248, r.ask4_volume);
  get_f64(p + 252, r.ask5_price);
  get_i32(p + 260, r.ask5_volume);
  get_str_min(p + 264, r.update_time);
  get_i32(p + 272, r.update_msec);
  get_str_min(p + 276, r.instrument_id);
  get_i32(p + 306, r.ins_int_id);
  get_f64(p + 310, r.banding_upper_price);
  get_f64(p + 318, r.banding_lower_price);
  return depth_wire_size;
}

[[gnu::noinline]] int hand_encode(const depth_record& r, char* p) {
  put_str(p + 0, r.trading_day);
  put_str(p + 8, r.group_id);
  put_i32(p + 16, r.session_id);
  put_f64(p + 20, r.pre_settlement_price);
  put_f64(p + 28, r.pre_close_price);
  put_f64(p + 36, r.pre_open_interest);
  put_f64(p + 44, r.pre_delta);
  put_f64(p + 52, r.open_price);
  put_f64(p + 60, r.high_price);
  put_f64(p + 68, r.low_price);
  put_f64(p + 76, r.close_price);
  put_f64(p + 84, r.upper_limit_price);
  put_f64(p + 92, r.lower_limit_price);
  put_f64(p + 100, r.settlement_price);
  put_f64(p + 108, r.curr_delta);
  put_f64(p + 116, r.last_price);
  put_i32(p + 124, r.volume);
  put_f64(p + 128, r.turn_over);
  put_f64(p + 136, r.open_interest);
  put_f64(p + 144, r.bid1_price);
  put_i32(p + 152, r.bid1_volume);
  put_f64(p + 156, r.ask1_price);
  put_i32(p + 164, r.ask1_volume);
  put_f64(p + 168, r.bid2_price);
  put_i32(p + 176, r.bid2_volume);
  put_f64(p + 180, r.bid3_price);
  put_i32(p + 188, r.bid3_volume);
  put_f64(p + 192, r.ask2_price);
  put_i32(p + 200, r.ask2_volume);
  put_f64(p + 204, r.ask3_price);
  put_i32(p + 212, r.ask3_volume);
  put_f64(p + 216, r.bid4_price);
  put_i32(p + 224, r.bid4_volume);
  put_f64(p + 228, r.bid5_price);
  put_i32(p + 236, r.bid5_volume);
  put_f64(p + 240, r.ask4_price);
  put_i32(p + 248, r.ask4_volume);
  put_f64(p + 252, r.ask5_price);
  put_i32(p + 260, r.ask5_volume);
  put_str(p + 264, r.update_time);
  put_i32(p + 272, r.update_msec);
  put_str(p + 276, r.instrument_id);
  put_i32(p + 306, r.ins_int_id);
  put_f64(p + 310, r.banding_upper_price);
  put_f64(p + 318, r.banding_lower_price);
  return depth_wire_size;
}

// ---- shared inputs --------------------------------------------------------

// One filled-in record: strings short and at full capacity, prices with and
// without a value (DBL_MAX), negative and positive integers.
depth_record sample_depth() {
  depth_record r;
  r.trading_day = "20261212";
  r.group_id = "G7";
  r.session_id = -17;
  r.pre_settlement_price = 5321.5;
  r.pre_close_price = 5318.0;
  r.pre_open_interest = 183204.0;
  r.open_price = 5320.5;
  r.high_price = 5342.0;
  r.low_price = 5301.5;
  r.upper_limit_price = 5747.0;
  r.lower_limit_price = 4895.0;
  r.last_price = 5330.5;
  r.volume = 90412;
  r.turn_over = 4813026540.0;
  r.open_interest = 184117.0;
  const double levels[5] = {5330.0, 5329.5, 5329.0, 5328.5, 5328.0};
  r.bid1_price = levels[0];
  r.bid2_price = levels[1];
  r.bid3_price = levels[2];
  r.bid4_price = levels[3];
  r.bid5_price = levels[4];
  r.ask1_price = levels[0] + 1.0;
  r.ask2_price = levels[1] + 2.0;
  r.ask3_price = levels[2] + 3.0;
  r.ask4_price = levels[3] + 4.0;
  r.ask5_price = levels[4] + 5.0;
  r.bid1_volume = 12;
  r.ask1_volume = 31;
  r.bid2_volume = 7;
  r.bid3_volume = 140;
  r.ask2_volume = 55;
  r.ask3_volume = 9;
  r.bid4_volume = 1;
  r.bid5_volume = 2048;
  r.ask4_volume = 66;
  r.ask5_volume = 3;
  r.update_time = "10:14:59";
  r.update_msec = 500;
  r.instrument_id = "xq2612";
  r.ins_int_id = 1002611;
  r.banding_upper_price = 5600.0;
  // pre_delta, close_price, settlement_price, curr_delta and
  // banding_lower_price keep DBL_MAX: no value
  return r;
}

// The wire form of the sample, written by the described encoder and checked
// against the hand-written one.
const std::vector<char>& depth_wire() {
  static const std::vector<char> wire = [] {
    const field_describe& d = depth_record::describe();
    if (d.stream_size() != depth_wire_size) fail("depth_record wire size changed");
    const depth_record r = sample_depth();
    std::vector<char> described(depth_wire_size);
    int len = -1;
    d.output_to_stream(&r, described.data(), &len, true);
    if (len != depth_wire_size) fail("described encode length");
    std::vector<char> hand(depth_wire_size);
    hand_encode(r, hand.data());
    if (std::memcmp(described.data(), hand.data(), depth_wire_size) != 0) {
      fail("hand-written and described encodes differ");
    }
    return described;
  }();
  return wire;
}

// Both decoders on the sample wire, into records dirtied beforehand, must
// give the same bytes, padding and string tails included.
void check_depth_decoders() {
  static const bool checked = [] {
    const std::vector<char>& wire = depth_wire();
    depth_record described;
    depth_record hand;
    std::memset(static_cast<void*>(&described), 0xA5, sizeof(described));
    std::memset(static_cast<void*>(&hand), 0x5A, sizeof(hand));
    if (depth_record::describe().init_from_stream(wire.data(), wire.size(), &described, true) !=
        depth_wire_size) {
      fail("described decode refused the sample");
    }
    if (hand_decode(wire.data(), wire.size(), hand) != depth_wire_size) {
      fail("hand-written decode refused the sample");
    }
    if (std::memcmp(&described, &hand, sizeof(depth_record)) != 0) {
      fail("hand-written and described decodes differ");
    }
    // The floor leaves padding alone: compare what a reader sees.
    depth_record minimal;
    if (hand_decode_minimal(wire.data(), wire.size(), minimal) != depth_wire_size ||
        depth_record::describe().compare(&minimal, &described) != 0 ||
        minimal.instrument_id.len != 6 || minimal.trading_day.len != 8 ||
        minimal.instrument_id.value[30] != 0) {
      fail("minimal and described decodes differ");
    }
    depth_record by_members;
    std::memset(static_cast<void*>(&by_members), 0x3C, sizeof(by_members));
    if (depth_record::describe().init_from_stream_by_members(wire.data(), wire.size(),
                                                             &by_members, true) != depth_wire_size ||
        std::memcmp(&by_members, &described, sizeof(depth_record)) != 0) {
      fail("member-by-member and planned decodes differ");
    }
    if (std::strcmp(described.instrument_id.get_value(), "xq2612") != 0 ||
        described.instrument_id.len != 6 || described.trading_day.len != 8 ||
        described.session_id.value != -17 || described.bid5_volume.value != 2048 ||
        described.ask5_price.value != 5333.0 || described.curr_delta.value != DBL_MAX) {
      fail("decoded sample does not match the record encoded");
    }
    return true;
  }();
  (void)checked;
}

// ---- depth_record ---------------------------------------------------------

void BM_depth_decode_described(benchmark::State& state) {
  check_depth_decoders();
  const field_describe& d = depth_record::describe();
  const std::vector<char>& wire = depth_wire();
  depth_record r;
  for (auto _ : state) {
    const char* in = wire.data();
    benchmark::DoNotOptimize(in);
    int used = d.init_from_stream(in, wire.size(), &r, true);
    benchmark::DoNotOptimize(used);
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_depth_decode_described);

void BM_depth_decode_hand_written(benchmark::State& state) {
  check_depth_decoders();
  const std::vector<char>& wire = depth_wire();
  depth_record r;
  for (auto _ : state) {
    const char* in = wire.data();
    benchmark::DoNotOptimize(in);
    int used = hand_decode(in, wire.size(), r);
    benchmark::DoNotOptimize(used);
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_depth_decode_hand_written);

void BM_depth_decode_floor(benchmark::State& state) {
  check_depth_decoders();
  const std::vector<char>& wire = depth_wire();
  depth_record r;
  for (auto _ : state) {
    const char* in = wire.data();
    benchmark::DoNotOptimize(in);
    int used = hand_decode_minimal(in, wire.size(), r);
    benchmark::DoNotOptimize(used);
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_depth_decode_floor);

void BM_depth_decode_by_members(benchmark::State& state) {
  check_depth_decoders();
  const field_describe& d = depth_record::describe();
  const std::vector<char>& wire = depth_wire();
  depth_record r;
  for (auto _ : state) {
    const char* in = wire.data();
    benchmark::DoNotOptimize(in);
    int used = d.init_from_stream_by_members(in, wire.size(), &r, true);
    benchmark::DoNotOptimize(used);
    benchmark::DoNotOptimize(&r);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_depth_decode_by_members);

void BM_depth_encode_described(benchmark::State& state) {
  const field_describe& d = depth_record::describe();
  const depth_record r = sample_depth();
  std::vector<char> out(depth_wire_size);
  for (auto _ : state) {
    const depth_record* in = &r;
    benchmark::DoNotOptimize(in);
    int len = 0;
    d.output_to_stream(in, out.data(), &len, true);
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), depth_wire().data(), depth_wire_size) != 0) {
    fail("described encode drifted");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_depth_encode_described);

void BM_depth_encode_hand_written(benchmark::State& state) {
  const depth_record r = sample_depth();
  std::vector<char> out(depth_wire_size);
  for (auto _ : state) {
    const depth_record* in = &r;
    benchmark::DoNotOptimize(in);
    int len = hand_encode(*in, out.data());
    benchmark::DoNotOptimize(len);
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), depth_wire().data(), depth_wire_size) != 0) {
    fail("hand-written encode drifted");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_depth_encode_hand_written);

// ---- compressed integers --------------------------------------------------

// Values whose compressed forms take 1 to 10 bytes, every width equally
// often, in a fixed pseudo-random order so that the width is not predictable
// from one value to the next.
std::vector<std::int64_t> vzint_values(std::size_t count) {
  std::mt19937_64 rng(20261212);
  std::vector<std::int64_t> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int width = static_cast<int>(rng() % 10) + 1;
    // Zigzag form with its highest set bit in the width's last 7-bit group.
    const int top = width == 10 ? 63 : 7 * width - 1;
    const int low = width == 1 ? 0 : 7 * (width - 1);
    const int bit = low + static_cast<int>(rng() % static_cast<std::uint64_t>(top - low + 1));
    std::uint64_t u = std::uint64_t{1} << bit;
    u |= rng() & (u - 1);
    std::int64_t v;
    cipher::zigzag_decode(u, &v);
    values.push_back(v);
  }
  return values;
}

void BM_vzint_decode(benchmark::State& state) {
  const std::vector<std::int64_t> values = vzint_values(1024);
  std::vector<char> wire(values.size() * cipher::varint_max_bytes);
  std::size_t size = 0;
  int widths[cipher::varint_max_bytes + 1] = {};
  for (std::int64_t v : values) {
    const int n = vadro::vzint_type::output_to_stream(v, wire.data() + size);
    ++widths[n];
    size += static_cast<std::size_t>(n);
  }
  for (int n = 1; n <= cipher::varint_max_bytes; ++n) {
    if (widths[n] == 0) fail("a compressed width is missing from the sample");
  }

  // The reader's path for one member: bounded LEB128, then zigzag.
  auto decode_all = [&](const char* in, std::int64_t* out) {
    std::size_t off = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::uint64_t u;
      const int used = cipher::varint_decode(in + off, size - off, &u);
      if (used < 0) return false;
      cipher::zigzag_decode(u, &out[i]);
      off += static_cast<std::size_t>(used);
    }
    return off == size;
  };
  std::vector<std::int64_t> decoded(values.size());
  if (!decode_all(wire.data(), decoded.data()) || decoded != values) {
    fail("compressed integers do not round-trip");
  }

  for (auto _ : state) {
    const char* in = wire.data();
    benchmark::DoNotOptimize(in);
    bool ok = decode_all(in, decoded.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_vzint_decode);

// Whole vzint_records through the described reader, the four compressed
// members of each of a different width; ns per record.
void BM_vzint_record_decode(benchmark::State& state) {
  const field_describe& d = vzint_record::describe();
  constexpr std::size_t records = 256;
  const std::vector<std::int64_t> values = vzint_values(records * 4);
  std::vector<char> wire(records * static_cast<std::size_t>(d.stream_size() + 8));
  std::vector<std::size_t> starts;
  std::size_t size = 0;
  for (std::size_t i = 0; i < records; ++i) {
    vzint_record r;
    r.head = static_cast<std::int32_t>(i);
    r.a = values[4 * i];
    r.b = values[4 * i + 1];
    r.c = values[4 * i + 2];
    r.d = values[4 * i + 3];
    r.tail = -static_cast<std::int32_t>(i);
    int len = 0;
    starts.push_back(size);
    d.output_to_stream(&r, wire.data() + size, &len, true);
    size += static_cast<std::size_t>(len);
  }
  starts.push_back(size);

  vzint_record r;
  for (std::size_t i = 0; i < records; ++i) {
    const int used = d.init_from_stream(wire.data() + starts[i], starts[i + 1] - starts[i], &r,
                                        true);
    if (used != static_cast<int>(starts[i + 1] - starts[i]) || r.d.value != values[4 * i + 3] ||
        r.tail.value != -static_cast<std::int32_t>(i)) {
      fail("vzint_record does not round-trip");
    }
  }

  for (auto _ : state) {
    const char* in = wire.data();
    benchmark::DoNotOptimize(in);
    for (std::size_t i = 0; i < records; ++i) {
      int used = d.init_from_stream(in + starts[i], starts[i + 1] - starts[i], &r, true);
      benchmark::DoNotOptimize(used);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}
BENCHMARK(BM_vzint_record_decode);

// Wire images of vzint_record as BM_vzint_record_decode builds them.
struct vzint_wire {
  std::vector<char> bytes;
  std::vector<std::size_t> starts;  // one more than the records
};

vzint_wire vzint_records(std::size_t records) {
  const field_describe& d = vzint_record::describe();
  const std::vector<std::int64_t> values = vzint_values(records * 4);
  vzint_wire w;
  w.bytes.resize(records * static_cast<std::size_t>(d.stream_size() + 8));
  std::size_t size = 0;
  for (std::size_t i = 0; i < records; ++i) {
    vzint_record r;
    r.head = static_cast<std::int32_t>(i);
    r.a = values[4 * i];
    r.b = values[4 * i + 1];
    r.c = values[4 * i + 2];
    r.d = values[4 * i + 3];
    r.tail = -static_cast<std::int32_t>(i);
    int len = 0;
    w.starts.push_back(size);
    d.output_to_stream(&r, w.bytes.data() + size, &len, true);
    size += static_cast<std::size_t>(len);
  }
  w.starts.push_back(size);
  return w;
}

// The member-by-member reference on the same records.
void BM_vzint_record_decode_by_members(benchmark::State& state) {
  const field_describe& d = vzint_record::describe();
  const vzint_wire w = vzint_records(256);
  vzint_record r;
  for (auto _ : state) {
    const char* in = w.bytes.data();
    benchmark::DoNotOptimize(in);
    for (std::size_t i = 0; i + 1 < w.starts.size(); ++i) {
      int used = d.init_from_stream_by_members(in + w.starts[i], w.starts[i + 1] - w.starts[i],
                                               &r, true);
      benchmark::DoNotOptimize(used);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 256));
}
BENCHMARK(BM_vzint_record_decode_by_members);

// Floor: a reader written by hand for vzint_record alone, with the same
// bounds (input length, ten bytes a number, the 64th bit) and refusal.
bool hand_varint(const unsigned char*& p, const unsigned char* end, std::int64_t* out) {
  std::uint64_t u = 0;
  for (int i = 0; i < 10; ++i) {
    if (p == end) return false;
    const std::uint64_t b = *p++;
    if (i == 9 && (b & 0x7F) > 1) return false;
    u |= (b & 0x7F) << (7 * i);
    if (b < 0x80) {
      *out = static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1)));
      return true;
    }
  }
  return false;
}

int hand_vzint_record(const char* in, std::size_t avail, vzint_record* r) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* const end = p + avail;
  std::uint32_t v;
  if (avail < 4) goto refused;
  std::memcpy(&v, p, 4);
  r->head.value = static_cast<std::int32_t>(__builtin_bswap32(v));
  p += 4;
  if (!hand_varint(p, end, &r->a.value) || !hand_varint(p, end, &r->b.value) ||
      !hand_varint(p, end, &r->c.value) || !hand_varint(p, end, &r->d.value) || end - p < 4) {
    goto refused;
  }
  std::memcpy(&v, p, 4);
  r->tail.value = static_cast<std::int32_t>(__builtin_bswap32(v));
  p += 4;
  return static_cast<int>(p - reinterpret_cast<const unsigned char*>(in));
refused:
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  return -1;
}

void BM_vzint_record_decode_hand_written(benchmark::State& state) {
  const vzint_wire w = vzint_records(256);
  vzint_record r;
  for (std::size_t i = 0; i + 1 < w.starts.size(); ++i) {
    vzint_record ref;
    const std::size_t n = w.starts[i + 1] - w.starts[i];
    if (vzint_record::describe().init_from_stream(w.bytes.data() + w.starts[i], n, &ref, true) !=
            hand_vzint_record(w.bytes.data() + w.starts[i], n, &r) ||
        r.a.value != ref.a.value || r.d.value != ref.d.value || r.tail.value != ref.tail.value) {
      fail("the hand-written vzint_record reader disagrees");
    }
  }
  for (auto _ : state) {
    const char* in = w.bytes.data();
    benchmark::DoNotOptimize(in);
    for (std::size_t i = 0; i + 1 < w.starts.size(); ++i) {
      int used = hand_vzint_record(in + w.starts[i], w.starts[i + 1] - w.starts[i], &r);
      benchmark::DoNotOptimize(used);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 256));
}
BENCHMARK(BM_vzint_record_decode_hand_written);

}  // namespace
