// The simulated front's kept frames: the bound, the numbers, and the frames
// a subscription gets again. Frames are made with the front's own writer;
// their bytes are read back by hand.
#include "tools/sim_front/frame_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/field/message_fields.h"
#include "platform/protocol/msg_id.h"
#include "tools/sim_front/frame_writer.h"
#include "tools/sim_front/sim_front.h"

namespace vadro::quillmar {
namespace {

constexpr std::size_t HEAD = 12;
constexpr std::size_t ENTRY = frame_writer::DEPTH_ENTRY_LEN;

uint32_t be32(const std::string& s, std::size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

uint16_t be16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// count frames back to back from first_seqno, each with one record of every
// id in ids, in order; a record's volume is its frame's seqno.
std::string frames_of(uint32_t first_seqno, int count, const std::vector<std::string>& ids) {
  frame_writer w;
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::vector<depth_market_data_field> records(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
      records[k].instrument_id = ids[k].c_str();
      records[k].volume = static_cast<int32_t>(first_seqno) + i;
    }
    EXPECT_TRUE(w.append_depth(&out, MSG_PUB_DEPTH_MD, first_seqno + static_cast<uint32_t>(i),
                               records.data(), static_cast<int>(records.size())));
  }
  return out;
}

void keep(frame_history& h, uint32_t first_seqno, int count,
          const std::vector<std::string>& ids = {"IF2612"}) {
  const std::string bytes = frames_of(first_seqno, count, ids);
  h.keep(bytes.data(), frame_writer::depth_frame_len(static_cast<int>(ids.size())),
         static_cast<std::size_t>(count), first_seqno);
}

struct seen_frame {
  uint32_t seqno;
  std::vector<std::string> ids;
  bool operator==(const seen_frame&) const = default;
};

void PrintTo(const seen_frame& f, std::ostream* os) {
  *os << f.seqno << ":" << ::testing::PrintToString(f.ids);
}

// The frames copied out, cut by hand from each header's body length, which
// must match the ends and record counts given beside them.
std::vector<seen_frame> read_back(const frame_history::frames& f) {
  static const int id_at = sim_front::depth_wire_offset("instrument_id");
  std::vector<seen_frame> out;
  std::size_t at = 0;
  for (std::size_t n = 0; at < f.bytes.size(); ++n) {
    const std::size_t len = HEAD + be16(f.bytes, at + 4);
    EXPECT_LT(n, f.ends.size());
    if (n >= f.ends.size()) break;
    EXPECT_EQ(at + len, f.ends[n]);
    EXPECT_EQ(static_cast<int>((len - HEAD) / ENTRY), f.records[n]);
    EXPECT_EQ(be16(f.bytes, at + 2), MSG_PUB_DEPTH_MD);
    seen_frame s{be32(f.bytes, at + 8), {}};
    for (std::size_t e = at + HEAD; e + ENTRY <= at + len; e += ENTRY) {
      s.ids.emplace_back(f.bytes.c_str() + e + 4 + id_at);
      // Volume at wire offset 124: the frame's own record.
      EXPECT_EQ(be32(f.bytes, e + 4 + 124), s.seqno);
    }
    out.push_back(s);
    at += len;
  }
  EXPECT_EQ(at, f.bytes.size());
  return out;
}

std::vector<seen_frame> copy_from(const frame_history& h, uint32_t seqno,
                                  const std::vector<std::string>& wanted = {}) {
  frame_history::frames f;
  h.copy_from(seqno, wanted, &f);
  return read_back(f);
}

std::vector<uint32_t> seqnos(const std::vector<seen_frame>& frames) {
  std::vector<uint32_t> out;
  for (const seen_frame& f : frames) out.push_back(f.seqno);
  return out;
}

TEST(frame_history, numbers_before_and_after_frames_are_kept) {
  frame_history h(1 << 20, 500);
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(h.next_seqno(), 500u);
  EXPECT_EQ(h.first_kept_from(0), 500u);
  EXPECT_FALSE(h.dropped_up_to(0));
  keep(h, 500, 3);
  keep(h, 503, 2);
  EXPECT_EQ(h.first_kept(), 500u);
  EXPECT_EQ(h.last_kept(), 504u);
  EXPECT_EQ(h.next_seqno(), 505u);
  EXPECT_EQ(h.kept_bytes(), 5u * frame_writer::depth_frame_len(1));
  EXPECT_EQ(seqnos(copy_from(h, 0)), (std::vector<uint32_t>{500, 501, 502, 503, 504}));
  EXPECT_EQ(seqnos(copy_from(h, 502)), (std::vector<uint32_t>{502, 503, 504}));
  EXPECT_TRUE(copy_from(h, 505).empty());
}

// The bound holds at its value; one frame past it drops the oldest frame,
// and that frame alone.
TEST(frame_history, keeps_up_to_its_bytes_and_drops_the_oldest_frames_past_them) {
  const std::size_t frame = frame_writer::depth_frame_len(1);
  frame_history h(10 * frame, 1);
  keep(h, 1, 4);
  keep(h, 5, 6);
  EXPECT_EQ(h.kept_bytes(), 10 * frame);
  EXPECT_EQ(h.first_kept(), 1u);
  EXPECT_FALSE(h.dropped_up_to(1));
  keep(h, 11, 1);
  EXPECT_EQ(h.kept_bytes(), 10 * frame);
  EXPECT_EQ(h.first_kept(), 2u);
  EXPECT_TRUE(h.dropped_up_to(1));
  EXPECT_FALSE(h.dropped_up_to(2));
  EXPECT_EQ(h.first_kept_from(1), 2u);
  EXPECT_EQ(seqnos(copy_from(h, 0)).front(), 2u);
  // Four more: the four oldest go.
  keep(h, 12, 4);
  EXPECT_EQ(h.first_kept(), 6u);
  EXPECT_EQ(h.kept_bytes(), 10 * frame);
  EXPECT_TRUE(h.dropped_up_to(5));
  EXPECT_EQ(seqnos(copy_from(h, 0)),
            (std::vector<uint32_t>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// A front that keeps nothing still numbers on, and says every frame sent
// is no longer kept.
TEST(frame_history, keeping_nothing_still_counts_the_numbers) {
  frame_history h(0, 1);
  keep(h, 1, 3);
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(h.next_seqno(), 4u);
  EXPECT_TRUE(h.dropped_up_to(3));
  EXPECT_FALSE(h.dropped_up_to(4));
  EXPECT_EQ(h.first_kept_from(0), 4u);
}

// Frames numbered past the next one leave a gap; a start inside it takes the
// first kept frame after it. Frames numbered below it start anew.
TEST(frame_history, a_jump_leaves_a_gap_and_a_lower_number_starts_anew) {
  frame_history h(1 << 20, 1);
  keep(h, 1, 3);
  keep(h, 100, 2);
  EXPECT_EQ(h.next_seqno(), 102u);
  EXPECT_EQ(h.first_kept_from(2), 2u);
  EXPECT_EQ(h.first_kept_from(4), 100u);
  EXPECT_EQ(h.first_kept_from(102), 102u);
  EXPECT_EQ(seqnos(copy_from(h, 3)), (std::vector<uint32_t>{3, 100, 101}));
  keep(h, 50, 2);
  EXPECT_EQ(h.first_kept(), 50u);
  EXPECT_EQ(h.next_seqno(), 52u);
  EXPECT_EQ(seqnos(copy_from(h, 0)), (std::vector<uint32_t>{50, 51}));
}

// A subscription of some products gets the kept frames with their records
// alone: a frame of others is left out, a mixed one loses the others'.
TEST(frame_history, copies_only_the_records_of_the_products_wanted) {
  frame_history h(1 << 20, 1);
  keep(h, 1, 2, {"IF2612", "IC2612"});
  keep(h, 3, 1, {"IC2612"});
  keep(h, 4, 1, {"IF2612"});
  const std::vector<seen_frame> all = copy_from(h, 0);
  EXPECT_EQ(all, (std::vector<seen_frame>{{1, {"IF2612", "IC2612"}},
                                          {2, {"IF2612", "IC2612"}},
                                          {3, {"IC2612"}},
                                          {4, {"IF2612"}}}));
  EXPECT_EQ(copy_from(h, 0, {"IF2612", "IC2612"}), all);
  EXPECT_EQ(copy_from(h, 2, {"IF2612"}),
            (std::vector<seen_frame>{{2, {"IF2612"}}, {4, {"IF2612"}}}));
  EXPECT_EQ(copy_from(h, 0, {"IC2612"}),
            (std::vector<seen_frame>{{1, {"IC2612"}}, {2, {"IC2612"}}, {3, {"IC2612"}}}));
  EXPECT_TRUE(copy_from(h, 0, {"IH2612"}).empty());
}

// Taken a batch at a time, as a feed sends them: each batch whole frames
// within its bytes (one at least), its frame count and the end number
// holding, the cursor on the number after the last frame looked at.
TEST(frame_history, copies_a_batch_at_a_time) {
  const std::size_t frame = frame_writer::depth_frame_len(1);
  frame_history h(1 << 20, 1);
  keep(h, 1, 4, {"IC2612"});
  keep(h, 5, 6);
  uint32_t from = 3;
  frame_history::frames f;
  // Frames 3 and 4 hold none of IF2612: looked at, left out.
  EXPECT_EQ(h.copy_some(&from, 11, {"IF2612"}, 2 * frame, 10, &f), 2u);
  EXPECT_EQ(seqnos(read_back(f)), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(from, 7u);
  f = {};
  EXPECT_EQ(h.copy_some(&from, 11, {}, 1, 10, &f), 1u) << "one frame at least";
  EXPECT_EQ(from, 8u);
  f = {};
  EXPECT_EQ(h.copy_some(&from, 11, {}, SIZE_MAX, 2, &f), 2u);
  EXPECT_EQ(seqnos(read_back(f)), (std::vector<uint32_t>{8, 9}));
  f = {};
  EXPECT_EQ(h.copy_some(&from, 10, {}, SIZE_MAX, 10, &f), 0u) << "10 is the end";
  EXPECT_EQ(h.copy_some(&from, 11, {}, SIZE_MAX, 10, &f), 1u);
  EXPECT_EQ(from, 11u);
  EXPECT_EQ(h.copy_some(&from, 11, {}, SIZE_MAX, 10, &f), 0u);
}

}  // namespace
}  // namespace vadro::quillmar
