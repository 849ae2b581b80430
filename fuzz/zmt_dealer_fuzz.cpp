// Exchange packets from the fuzzer, cut as the session layer cuts received
// bytes (vadro_zmt_decoder::decode at the start, again after each packet,
// until it asks for more or refuses), each framed packet dealt by the
// exchange-side dealer with the identity routine loaded, so that packets
// marked encrypted go through the loaded code as well. The input lives in a
// writable heap block of exactly its size, so a read past it is caught.
// Properties: a packet lies inside the input, its entries inside the packet;
// at most one callback per packet; the identity routine leaves the bytes as
// they were. Every log level is on; the lines go nowhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/log/log_common.h"
#include "multi_api/md_handler/qmm_instrument_md_table.h"
#include "multi_api/md_handler/vadro_multi_md_dealer.h"
#include "multi_api/parser/qm_multicast_jit.h"
#include "multi_api/parser/vadro_zmt_decoder.h"
#include "tests/multi_api/jit_routines.h"

namespace {

using namespace vadro::quillmar;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct dealing {
  dealing() : dealer(&table, &jit) {
    FILE* sink = std::fopen("/dev/null", "w");
    check(sink != nullptr);
    vadro::log::log_common::get_instance()->set_log_file(0, sink);
    vadro::log::log_common::get_instance()->set_log_level(0, "all");
    check(jit.load_code_segment(test::code_segment(test::identity_routine)));
    // Small ids, which the fuzzer finds as one-byte compressed integers;
    // one instrument's tick and base put results in the zero band.
    for (int id = -4; id < 16; ++id) {
      ins_price_encode_info_field f;
      f.init();
      f.ins_int_id = id;
      f.instrument_id = "fuzz";
      f.base_price = id == 3 ? 0.3 : 1000.0 + id;
      f.price_tick = id == 3 ? 0.1 : 0.5;
      table.on_ins_price_info(f);
    }
    dealer.set_md_callback([this](const depth_market_data_field& md, int) {
      ++calls;
      check(md.update_time.len <= 8);
    });
  }
  qmm_instrument_md_table table;
  qm_multicast_jit jit;
  vadro_multi_md_dealer dealer;
  int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static dealing d;
  std::unique_ptr<char[]> buf(new char[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);
  vadro_zmt_decoder decoder;
  std::size_t at = 0;
  while (at < size) {
    const int left = static_cast<int>(size - at);
    const int n = decoder.decode(buf.get() + at, left);
    if (n <= 0) break;
    check(n <= left && decoder.get_len() == n);
    const char* const end = decoder.get_buf() + n;
    for (auto it = decoder.begin(); it != decoder.end(); ++it) {
      check(it->buf >= decoder.get_body() && it->buf + it->len <= end);
    }
    decoder.to_string(true, 0);
    const std::string before(decoder.get_buf(), static_cast<std::size_t>(n));
    const int calls = d.calls;
    d.dealer.on_inc_md(&decoder);
    check(d.calls - calls <= 1);
    check(std::memcmp(before.data(), decoder.get_buf(), before.size()) == 0);
    at += static_cast<std::size_t>(n);
  }
  return 0;
}
