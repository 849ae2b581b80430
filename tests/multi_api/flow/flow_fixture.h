// A flow fed by hand: multicast copies and the snapshot's end, what it
// delivers written out as "z<seqno>[:<marker>]" (multicast) and "r<seqno>"
// (retransmitted or TCP frames).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/md_packets.h"

namespace vadro::quillmar::test {

class flow_fixture : public ::testing::Test {
 protected:
  flow_fixture() {
    flow_.set_read_callback(
        [this](const vadro_zmt_decoder* d) {
          std::string t = "z" + std::to_string(d->get_seqno());
          if (d->get_md_topicid() != 0) t += ":" + std::to_string(d->get_md_topicid());
          out_.push_back(t);
        },
        [this](const qm_decoder* d) { out_.push_back("r" + std::to_string(d->get_seqno())); });
  }

  bool zmt(uint32_t seqno, uint16_t marker) {
    const auto bytes = zmt_packet(seqno, marker);
    vadro_zmt_decoder d;
    EXPECT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())), 20);
    return flow_.add(&d);
  }

  void snap_end(uint32_t last) {
    end_snap_md_field f;
    f.last_md_seqno = static_cast<int32_t>(last);
    flow_.on_snap_end(f);
  }

  std::string delivered() const {
    std::string s;
    for (const auto& t : out_) s += (s.empty() ? "" : " ") + t;
    return s;
  }

  qmm_md_flow flow_;
  std::vector<std::string> out_;
};

}  // namespace vadro::quillmar::test
