// Exchange packets through the zmt decoder and the exchange-side dealer to a
// no-op callback, ns per packet, beside a minimal hand-written reader of the
// same bytes (the floor: header, entry walk, bounded varints, the instrument
// lookup, price rebuild with the no-price mark and the zero band, volumes
// and the time text, written into the same depth record). Three packets: one
// instrument (update time, last match, best), full depth (8 entries) and ten
// instruments (30 entries). Then the full-depth packet marked encrypted,
// dealt with the identity routine and with the XOR routine, beside the plain
// packet: the cost of calling the loaded code; the floor there passes each
// enciphered entry through the same loaded routine. Every run first copies the
// packet into the receive buffer (deciphering rewrites it in place), the
// floor included. Setup checks that the dealer and the floor build the same
// record and aborts otherwise. Logging is off but for errors.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/log/log_common.h"
#include "multi_api/md_handler/qmm_instrument_md_table.h"
#include "multi_api/md_handler/vadro_multi_md_dealer.h"
#include "multi_api/parser/qm_multicast_jit.h"
#include "multi_api/parser/vadro_zmt_decoder.h"
#include "multi_api/parser/vadro_zmt_encoder.h"
#include "tests/multi_api/jit_routines.h"

namespace {

using namespace vadro::quillmar;
using namespace vadro::quillmar::vadro_multi_md;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "zmt_dealer_bench: %s\n", what);
  std::abort();
}

const bool quiet = [] {
  vadro::log::log_common::get_instance()->set_log_level(0, "error");
  return true;
}();

constexpr int instruments = 10;
constexpr double base_price = 3500.0;
constexpr double tick = 0.2;

void seed(qmm_instrument_md_table& table) {
  for (int id = 1; id <= instruments; ++id) {
    ins_price_encode_info_field f;
    f.init();
    f.ins_int_id = id;
    f.instrument_id = "cu2501";
    f.base_price = base_price;
    f.price_tick = tick;
    table.on_ins_price_info(f);
  }
}

// Packets built with the encoder; kinds: 0 one instrument, 1 full depth,
// 2 ten instruments.
std::string build(int kind, bool flagged) {
  vadro_zmt_encoder e;
  e.init(0x0101, ZMT_TID_VintIntlRtnDepthMarketData, 1000, 0, flagged ? zmt_head::ENCRYPT_FLAG : 0);
  const int count = kind == 2 ? instruments : 1;
  for (int i = 0; i < count; ++i) {
    vint_market_data_update_time_field ut;
    ut.ins_int_id = i + 1;
    ut.update_time = 34200 + i;
    ut.update_msec = 500;
    vint_market_data_last_match_field lm;
    lm.last_price = 25 + i;
    lm.volume = 123456 + i;
    lm.turn_over = 98765432.5;
    lm.open_interest = 50000;
    vint_market_data_best_field best;
    best.bid1_price = 24;
    best.bid1_volume = 10 + i;
    best.ask1_price = 26;
    best.ask1_volume = 300;
    if (e.set_field(ut) || e.set_field(lm) || e.set_field(best)) fail("append refused");
  }
  if (kind == 1) {
    vint_market_data_bid23_field b23;
    b23.bid2_price = 23, b23.bid2_volume = 5, b23.bid3_price = 22, b23.bid3_volume = 6;
    vint_market_data_ask23_field a23;
    a23.ask2_price = 27, a23.ask2_volume = 7, a23.ask3_price = 28, a23.ask3_volume = 8;
    vint_market_data_bid45_field b45;
    b45.bid4_price = 21, b45.bid4_volume = 9, b45.bid5_price = 20, b45.bid5_volume = 1000;
    vint_market_data_ask45_field a45;
    a45.ask4_price = 29, a45.ask4_volume = 11, a45.ask5_price = 4294967295, a45.ask5_volume = 0;
    vint_market_data_real_price_banding_field band;
    band.banding_upper_price = 2000, band.banding_lower_price = -2000;
    if (e.set_field(b23) || e.set_field(a23) || e.set_field(b45) || e.set_field(a45) ||
        e.set_field(band)) {
      fail("append refused");
    }
  }
  e.encode();
  return std::string(e.get_buf(), static_cast<std::size_t>(e.get_len()));
}

// The packet with its enciphered entries XORed as the XOR routine does:
// data[i] ^= key[i % 12] ^ level.
std::string xor_enciphered(std::string packet) {
  vadro_zmt_decoder d;
  if (d.decode(packet.data(), static_cast<int>(packet.size())) <= 0) fail("bad packet");
  const std::string key = test::test_key();
  for (auto it = d.begin(); it != d.end(); ++it) {
    const int level = zmt_field_level(it->fid);
    if (level < 0) continue;
    char* p = const_cast<char*>(it->buf);
    for (int i = 0; i < it->len; ++i) p[i] = static_cast<char>(p[i] ^ key[i % 12] ^ level);
  }
  return packet;
}

// ---- the floor: a minimal reader of the same bytes ----------------------

struct floor_reader {
  std::unordered_map<int, qmm_instrument_md> table;
  // Deciphers the entries of packets marked encrypted; null: plain only.
  qm_multicast_jit* jit = nullptr;
  qmm_instrument_md* current = nullptr;
  char text[9] = {};

  static uint16_t be16(const char* p) {
    return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                                 static_cast<unsigned char>(p[1]));
  }
  static uint32_t be32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }
  // One zigzag varint within [p, end); false when it runs out.
  static bool vz(const char*& p, const char* end, int64_t* out) {
    uint64_t u = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
      const auto b = static_cast<unsigned char>(*p++);
      u |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        *out = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
        return true;
      }
    }
    return false;
  }
  static double band(double x) { return x > -1e-11 && x < 1e-11 ? 0.0 : x; }
  double price(int64_t v) const {
    return v == 4294967295LL
               ? DBL_MAX
               : band(static_cast<double>(v) * current->price_tick + current->base_price);
  }
  static int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

  // Four compressed members into price, volume, price, volume.
  bool levels(const char* p, const char* end, vadro::double_type<22, 8>& p1, vadro::int32_type& v1,
              vadro::double_type<22, 8>& p2, vadro::int32_type& v2) {
    int64_t a, b, c, d;
    if (!vz(p, end, &a) || !vz(p, end, &b) || !vz(p, end, &c) || !vz(p, end, &d)) return false;
    p1.value = price(a);
    v1.value = low32(b);
    p2.value = price(c);
    v2.value = low32(d);
    return true;
  }

  template <typename CB>
  void deal(const char* pkt, int len, CB&& cb) {
    if (len < 20) return;
    const int content = be16(pkt + 14);
    if (len < 20 + content) return;
    const uint32_t seqno = be32(pkt + 8);
    const bool encrypted = jit != nullptr && (be32(pkt + 16) & zmt_head::ENCRYPT_FLAG) != 0;
    const char* p = pkt + 20;
    const char* const body_end = p + content;
    current = nullptr;
    while (body_end - p >= 4) {
      const uint16_t fid = be16(p);
      const uint16_t n = be16(p + 2);
      const char* e = p + 4;
      const char* const end = e + n;
      if (end > body_end) return;
      p = end;
      if (encrypted) {
        std::int32_t level = zmt_field_level(fid);
        if (level >= 0 && jit->call(const_cast<char*>(e), n, &level) < 0) continue;
      }
      if (fid == ZMT_FID_VintMarketDataUpdateTime) {
        int64_t id, t, ms;
        if (!vz(e, end, &id) || !vz(e, end, &t) || !vz(e, end, &ms)) continue;
        auto it = table.find(low32(id));
        current = it == table.end() ? nullptr : &it->second;
        if (current == nullptr) continue;
        if (t >= 0 && t <= 86399) {
          const auto s = static_cast<uint32_t>(t);
          const uint32_t parts[3] = {s / 3600, s % 3600 / 60, s % 60};
          for (int i = 0; i < 3; ++i) {
            text[3 * i] = static_cast<char>('0' + parts[i] / 10);
            text[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
            if (i < 2) text[3 * i + 2] = ':';
          }
          current->field.update_time.set_value(text, 8);
        }
        current->field.update_msec.value = low32(ms);
        continue;
      }
      if (current == nullptr) continue;
      depth_market_data_field& md = current->field;
      switch (fid) {
        case ZMT_FID_VintMarketDataLastMatch: {
          int64_t last, vol, oi;
          if (!vz(e, end, &last) || !vz(e, end, &vol) || end - e < 8) break;
          uint64_t bits;
          std::memcpy(&bits, e, 8);
          bits = __builtin_bswap64(bits);
          e += 8;
          double turnover;
          std::memcpy(&turnover, &bits, 8);
          if (!vz(e, end, &oi)) break;
          md.last_price.value = price(last);
          md.volume.value = low32(vol);
          md.turn_over.value = band(turnover);
          md.open_interest.value = band(static_cast<double>(oi));
          break;
        }
        case ZMT_FID_VintMarketDataBestPrice:
          levels(e, end, md.bid1_price, md.bid1_volume, md.ask1_price, md.ask1_volume);
          break;
        case ZMT_FID_VintMarketDataBid23:
          levels(e, end, md.bid2_price, md.bid2_volume, md.bid3_price, md.bid3_volume);
          break;
        case ZMT_FID_VintMarketDataAsk23:
          levels(e, end, md.ask2_price, md.ask2_volume, md.ask3_price, md.ask3_volume);
          break;
        case ZMT_FID_VintMarketDataBid45:
          levels(e, end, md.bid4_price, md.bid4_volume, md.bid5_price, md.bid5_volume);
          break;
        case ZMT_FID_VintMarketDataAsk45:
          levels(e, end, md.ask4_price, md.ask4_volume, md.ask5_price, md.ask5_volume);
          break;
        case ZMT_FID_VintMarketDataRealPriceBanding: {
          int64_t up, low;
          if (!vz(e, end, &up) || !vz(e, end, &low)) break;
          md.banding_upper_price.value = price(up);
          md.banding_lower_price.value = price(low);
          break;
        }
        default:
          break;
      }
    }
    if (current != nullptr) cb(current->field, static_cast<int>(seqno));
  }
};

// ---- the dealer ----------------------------------------------------------

struct dealing {
  explicit dealing(const std::string& routine) : dealer(&table, &jit) {
    seed(table);
    if (!routine.empty() && !jit.load_code_segment(test::code_segment(routine))) {
      fail("load refused");
    }
    dealer.set_md_callback([this](const depth_market_data_field& md, int seqno) {
      benchmark::DoNotOptimize(&md);
      last_seqno = seqno;
    });
  }
  qmm_instrument_md_table table;
  qm_multicast_jit jit;
  vadro_multi_md_dealer dealer;
  vadro_zmt_decoder decoder;
  int last_seqno = 0;
};

void check_same(const std::string& packet, const std::string& routine, const std::string& plain) {
  dealing d(routine);
  std::string buf = packet;
  if (d.decoder.decode(buf.data(), static_cast<int>(buf.size())) <= 0) fail("decode failed");
  d.dealer.on_inc_md(&d.decoder);
  floor_reader f;
  for (int id = 1; id <= instruments; ++id) {
    qmm_instrument_md md{base_price, tick, depth_market_data_field{}};
    md.field.instrument_id = "cu2501";
    f.table.emplace(id, md);
  }
  int calls = 0;
  f.deal(plain.data(), static_cast<int>(plain.size()),
         [&](const depth_market_data_field&, int) { ++calls; });
  if (calls != 1 || d.last_seqno != 1000) fail("no callback");
  for (int id = 1; id <= instruments; ++id) {
    if (f.table[id].field.to_string() != d.table.get_instrument_md(id)->field.to_string()) {
      fail("the dealer and the floor disagree");
    }
  }
}

const char* const kind_names[] = {"one instrument", "full depth", "ten instruments"};

void BM_Dealer(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string packet = build(kind, false);
  check_same(packet, "", packet);
  dealing d("");
  std::string buf(packet.size(), '\0');
  for (auto _ : state) {
    std::memcpy(buf.data(), packet.data(), packet.size());
    if (d.decoder.decode(buf.data(), static_cast<int>(buf.size())) <= 0) fail("decode failed");
    d.dealer.on_inc_md(&d.decoder);
  }
  state.SetLabel(kind_names[kind]);
  state.counters["bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BM_Dealer)->Arg(0)->Arg(1)->Arg(2);

void BM_Floor(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string packet = build(kind, false);
  floor_reader f;
  for (int id = 1; id <= instruments; ++id) {
    f.table.emplace(id, qmm_instrument_md{base_price, tick, depth_market_data_field{}});
  }
  std::string buf(packet.size(), '\0');
  int last = 0;
  for (auto _ : state) {
    std::memcpy(buf.data(), packet.data(), packet.size());
    f.deal(buf.data(), static_cast<int>(buf.size()),
           [&](const depth_market_data_field& md, int seqno) {
             benchmark::DoNotOptimize(&md);
             last = seqno;
           });
  }
  benchmark::DoNotOptimize(last);
  state.SetLabel(kind_names[kind]);
}
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Arg(2);

// The full-depth packet: 0 plain, 1 flagged through the identity routine,
// 2 XOR-enciphered through the XOR routine.
const char* const cipher_names[] = {"plain", "identity routine", "XOR routine"};

std::string cipher_packet(int mode) {
  return mode == 0 ? build(1, false) : mode == 1 ? build(1, true) : xor_enciphered(build(1, true));
}

std::string cipher_routine(int mode) {
  return mode == 0 ? std::string() : mode == 1 ? test::identity_routine : test::xor_routine;
}

void BM_DealerCipher(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const std::string plain = build(1, false);
  const std::string packet = cipher_packet(mode);
  const std::string routine = cipher_routine(mode);
  check_same(packet, routine, plain);
  dealing d(routine);
  std::string buf(packet.size(), '\0');
  for (auto _ : state) {
    std::memcpy(buf.data(), packet.data(), packet.size());
    if (d.decoder.decode(buf.data(), static_cast<int>(buf.size())) <= 0) fail("decode failed");
    d.dealer.on_inc_md(&d.decoder);
  }
  state.SetLabel(cipher_names[mode]);
}
BENCHMARK(BM_DealerCipher)->Arg(0)->Arg(1)->Arg(2);

void BM_FloorCipher(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const std::string plain = build(1, false);
  const std::string packet = cipher_packet(mode);
  qm_multicast_jit jit;
  if (mode != 0 && !jit.load_code_segment(test::code_segment(cipher_routine(mode)))) {
    fail("load refused");
  }
  floor_reader f;
  f.jit = &jit;
  for (int id = 1; id <= instruments; ++id) {
    f.table.emplace(id, qmm_instrument_md{base_price, tick, depth_market_data_field{}});
  }
  // The floor deciphers to the plain packet's record too.
  floor_reader reference;
  for (int id = 1; id <= instruments; ++id) {
    reference.table.emplace(id, qmm_instrument_md{base_price, tick, depth_market_data_field{}});
  }
  std::string buf = packet;
  f.deal(buf.data(), static_cast<int>(buf.size()), [](const depth_market_data_field&, int) {});
  reference.deal(plain.data(), static_cast<int>(plain.size()),
                 [](const depth_market_data_field&, int) {});
  if (f.table[1].field.to_string() != reference.table[1].field.to_string()) {
    fail("the deciphering floor disagrees");
  }
  int last = 0;
  for (auto _ : state) {
    std::memcpy(buf.data(), packet.data(), packet.size());
    f.deal(buf.data(), static_cast<int>(buf.size()),
           [&](const depth_market_data_field& md, int seqno) {
             benchmark::DoNotOptimize(&md);
             last = seqno;
           });
  }
  benchmark::DoNotOptimize(last);
  state.SetLabel(cipher_names[mode]);
}
BENCHMARK(BM_FloorCipher)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
