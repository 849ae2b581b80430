// The hold's regions: how numbers group, when a region counts as live,
// which one makes room, what it costs, and what the stream passing or
// taking it frees. The last tests drive the flow: which copy the hold
// keeps for a number, and what the stream's own copy takes from a run.
#include "multi_api/flow/qmm_md_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multi_api/flow/qmm_md_flow.h"
#include "tests/multi_api/flow/flow_fixture.h"
#include "tests/multi_api/flow/md_packets.h"

namespace vadro::quillmar {
namespace {

const auto any = [](int) { return true; };
const auto none = [](int) { return false; };

md_node_ptr node(uint32_t seqno, int len = 1) {
  const std::vector<char> bytes(static_cast<std::size_t>(len), 0);
  return md_node_ptr(md_node::make(PROTOCOL_VADRO_MULTI, seqno, bytes.data(), len));
}

void put(qmm_md_hold& h, uint32_t seqno, int len = 1) {
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(seqno, len), evicted), qmm_md_hold::put_result::held);
}

int regions(const qmm_md_hold& h) {
  int n = 0;
  h.for_each([&](int) { ++n; });
  return n;
}

// Grows one region at `checks` checks, `per` numbers each, from `from`.
void grow(qmm_md_hold& h, uint32_t from, uint32_t per, uint32_t checks) {
  for (uint32_t k = 0; k < checks; ++k) {
    for (uint32_t i = 0; i < per; ++i) put(h, from + k * per + i);
    h.on_check(100);
  }
}

TEST(QmmMdHold, NumbersWithinReachShareARegionAcrossZero) {
  qmm_md_hold h;
  put(h, 0xFFFFFFC0u);
  put(h, 0xFFFFFFC0u + qmm_md_hold::REACH);  // just within reach: zero
  put(h, 0x20);                              // past zero, within reach
  EXPECT_EQ(regions(h), 1);
  const int r = h.holding(0);
  EXPECT_EQ(h.low(r), 0xFFFFFFC0u);
  EXPECT_EQ(h.high(r), 0x20u);
  put(h, 0x20 + qmm_md_hold::REACH + 1);  // one past it
  EXPECT_EQ(regions(h), 2);
  EXPECT_TRUE(h.contains(0x20));
  EXPECT_FALSE(h.contains(0x21));
  EXPECT_EQ(h.size(), 4u);
}

// A number within reach of a live run and of a stray's region goes to the
// run, even when the stray's region is nearer.
TEST(QmmMdHold, ANumberGoesToTheLiveRunThatReachesIt) {
  qmm_md_hold h;
  grow(h, 1'000, 2, qmm_md_hold::LIVE_CHECKS);  // 1,000..1,005, live
  put(h, 1'100);                               // a stray beyond the run's reach
  const int run = h.holding(1'000);
  const int stray = h.holding(1'100);
  ASSERT_NE(run, stray);
  ASSERT_TRUE(h.is_live(run));
  put(h, 1'060);  // 55 above the run, 40 below the stray
  EXPECT_EQ(h.holding(1'060), run);
  // Between two regions neither of them live: the nearer.
  qmm_md_hold g;
  put(g, 5'000);
  put(g, 5'100);
  put(g, 5'060);
  EXPECT_EQ(g.holding(5'060), g.holding(5'100));
}

TEST(QmmMdHold, LiveOnlyWhenTrafficKeepsComing) {
  qmm_md_hold h;
  // Many numbers at once: not live, however many.
  for (uint32_t s = 1000; s < 1010; ++s) put(h, s);
  for (int i = 0; i < 5; ++i) h.on_check(100);
  EXPECT_FALSE(h.is_live(h.holding(1000)));
  EXPECT_EQ(h.best_live(any, 5000), -1);
  // A few over several checks: live once it grew at LIVE_CHECKS of them
  // and holds LIVE_COUNT numbers.
  uint32_t s = 50'000;
  for (uint32_t i = 0; i < qmm_md_hold::LIVE_CHECKS; ++i) {
    put(h, s++);
    h.on_check(100);
    if (i + 1 < qmm_md_hold::LIVE_CHECKS) {
      EXPECT_EQ(h.best_live(any, 5000), -1);
    }
  }
  EXPECT_EQ(h.best_live(any, 5000), -1) << "fewer than LIVE_COUNT numbers";
  put(h, s++);
  h.on_check(100);
  const int r = h.best_live(any, 5000);
  ASSERT_GE(r, 0);
  EXPECT_EQ(h.low(r), 50'000u);
  EXPECT_TRUE(h.is_live(r));
  EXPECT_EQ(h.best_live(none, 5000), -1) << "the flow's predicate rules it out";
}

// A region drops once it has not grown for the time asked, not a check
// sooner, unless the flow keeps it; what it was is reported.
TEST(QmmMdHold, IdleRegionsDropAtTheirBoundUnlessKept) {
  qmm_md_hold h;
  put(h, 7'000);
  put(h, 9'000);
  h.on_check(100);  // both grew
  std::vector<uint32_t> dropped;
  auto note = [&](const qmm_md_hold::dropped_region& g) { dropped.push_back(g.low); };
  const auto keep_7000 = [&](int r) { return h.low(r) == 7'000; };
  for (int i = 0; i < 9; ++i) h.on_check(100);
  ASSERT_EQ(h.idle_ms(h.holding(9'000)), 900u);
  h.drop_idle(1'000, keep_7000, note);
  EXPECT_TRUE(dropped.empty()) << "idle 900 ms of 1,000";
  h.on_check(100);
  h.drop_idle(1'000, keep_7000, note);
  EXPECT_EQ(dropped, std::vector<uint32_t>{9'000});
  EXPECT_TRUE(h.contains(7'000)) << "kept by the flow";
  // Growth starts the idle time again.
  put(h, 7'001);
  h.on_check(100);
  EXPECT_EQ(h.idle_ms(h.holding(7'000)), 0u);
  h.drop_idle(1'000, none, note);
  EXPECT_EQ(dropped.size(), 1u);
  for (int i = 0; i < 10; ++i) h.on_check(100);
  h.drop_idle(1'000, none, note);
  EXPECT_EQ(dropped, (std::vector<uint32_t>{9'000, 7'000}));
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(h.bytes(), 0u);
}

TEST(QmmMdHold, TheStalestOneOffMakesRoom) {
  qmm_md_hold h;
  for (uint32_t i = 0; i < qmm_md_hold::MAX_REGIONS; ++i) {
    put(h, 1'000'000 * (i + 1));
    h.on_check(100);
  }
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(99'000'000), evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 1'000'000u) << "the one that grew first";
  EXPECT_EQ(evicted.count, 1u);
  EXPECT_EQ(regions(h), static_cast<int>(qmm_md_hold::MAX_REGIONS));
  EXPECT_EQ(h.size(), qmm_md_hold::MAX_REGIONS);
}

// A newcomer of one number takes the slot only of a region no bigger: one
// number that grew at one check at most. Bigger ones that grew at the last
// check stay, and the newcomer is refused; once they stop growing the
// first opened of them makes room, unless they are live: a live region
// that paused stays until it is dropped as stale.
TEST(QmmMdHold, ANewcomerNeverEvictsABiggerRegionThatKeepsGrowing) {
  struct evict_case {
    const char* name;
    uint32_t numbers;  // in each region
    uint32_t checks;   // at which each grew
  };
  const evict_case cases[] = {
      {"live regions", qmm_md_hold::LIVE_COUNT, qmm_md_hold::LIVE_CHECKS},
      {"two numbers each, at one check", 2, 1},
      {"one number each, grown at two checks", 1, 2},
  };
  for (const evict_case& c : cases) {
    SCOPED_TRACE(c.name);
    qmm_md_hold h;
    for (uint32_t k = 0; k < c.checks; ++k) {
      for (uint32_t i = 0; i < qmm_md_hold::MAX_REGIONS; ++i) {
        const uint32_t base = 1'000'000 * (i + 1);
        // Each check adds the next number; the last one tops the region up.
        put(h, base + k);
        if (k + 1 == c.checks) {
          for (uint32_t n = c.checks; n < c.numbers; ++n) put(h, base + n);
        }
      }
      // One number that grew at two checks: the first taken out again.
      if (c.numbers == 1 && k == 1) {
        for (uint32_t i = 0; i < qmm_md_hold::MAX_REGIONS; ++i) h.erase(1'000'000 * (i + 1));
      }
      h.on_check(100);
    }
    const std::size_t held = h.size();
    const std::size_t bytes = h.bytes();
    qmm_md_hold::dropped_region evicted{};
    EXPECT_EQ(h.put(node(99'000'000), evicted), qmm_md_hold::put_result::no_room);
    EXPECT_EQ(evicted.count, 0u);
    EXPECT_EQ(h.size(), held);
    EXPECT_EQ(h.bytes(), bytes) << "a refused copy costs nothing";
    EXPECT_EQ(regions(h), static_cast<int>(qmm_md_hold::MAX_REGIONS));
    h.on_check(100);  // none grew
    if (c.numbers == qmm_md_hold::LIVE_COUNT) {
      for (int i = 0; i < 20; ++i) h.on_check(100);
      EXPECT_EQ(h.put(node(99'000'000), evicted), qmm_md_hold::put_result::no_room);
      h.drop_idle(2'000, none, [](const qmm_md_hold::dropped_region&) {});
      ASSERT_EQ(h.put(node(99'000'000), evicted), qmm_md_hold::put_result::held);
      EXPECT_EQ(evicted.count, 0u) << "a slot freed by the stale drop";
      continue;
    }
    ASSERT_EQ(h.put(node(99'000'000), evicted), qmm_md_hold::put_result::held);
    EXPECT_EQ(evicted.low, 1'000'000u) << "the first opened";
    EXPECT_FALSE(evicted.live);
  }
}

// Of regions that stopped growing, only one not live makes room.
TEST(QmmMdHold, AStoppedRegionNotLiveMakesRoomALiveOneDoesNot) {
  qmm_md_hold h;
  for (uint32_t k = 0; k < qmm_md_hold::LIVE_CHECKS; ++k) {
    for (uint32_t i = 0; i < qmm_md_hold::MAX_REGIONS; ++i) {
      // Slot 5 gets two numbers once; the others two at every check.
      if (i != 5 || k == 0) {
        put(h, 1'000'000 * (i + 1) + 2 * k);
        put(h, 1'000'000 * (i + 1) + 2 * k + 1);
      }
    }
    h.on_check(100);
  }
  h.on_check(100);
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(99'000'000), evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 6'000'000u) << "the one region that is not live, though the freshest";
  EXPECT_FALSE(evicted.live);
  EXPECT_EQ(h.put(node(98'000'000), evicted), qmm_md_hold::put_result::held)
      << "the newcomer's own slot";
  EXPECT_EQ(evicted.low, 99'000'000u);
  h.on_check(100);
  h.on_check(100);
  EXPECT_EQ(h.put(node(97'000'000), evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 98'000'000u);
  h.on_check(100);
  h.on_check(100);
  ASSERT_EQ(h.put(node(96'000'000), evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 97'000'000u) << "never a live one";
}

// Of the regions no bigger than a newcomer, one within the window where the
// stream's own numbers wait goes last, however stale.
TEST(QmmMdHold, AOneOffNearTheStreamMakesRoomLast) {
  qmm_md_hold h;
  put(h, 5'100);  // the first opened, near the stream at 5,000
  for (uint32_t i = 1; i < qmm_md_hold::MAX_REGIONS; ++i) put(h, 1'000'000 * i);
  const qmm_md_hold::window near{5'000, 4'096};
  for (uint32_t i = 0; i < 3 * qmm_md_hold::MAX_REGIONS; ++i) {
    qmm_md_hold::dropped_region evicted{};
    ASSERT_EQ(h.put(node(90'000'000 + 1'000 * i), evicted, near), qmm_md_hold::put_result::held);
    EXPECT_NE(evicted.low, 5'100u);
  }
  EXPECT_TRUE(h.contains(5'100));
  // With every one-off near, the stalest of them goes.
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(80'000'000), evicted, {0, 0xFFFFFFFFu}), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 5'100u);
}

// Among regions no bigger than a newcomer, opened since the same check, the
// first opened goes, whatever its slot; a region of two numbers stays.
TEST(QmmMdHold, OfEquallyStaleOnesTheFirstOpenedMakesRoom) {
  qmm_md_hold h;
  put(h, 5'000);  // slot 0: grows to two numbers
  put(h, 5'001);
  for (uint32_t i = 1; i < qmm_md_hold::MAX_REGIONS; ++i) put(h, 1'000'000 * i);
  h.erase(1'000'000);  // slot 1 frees and is taken again, last
  put(h, 77'000'000);
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(99'000'000), evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 2'000'000u) << "the first opened of the one-number regions";
  EXPECT_FALSE(evicted.live);
  EXPECT_TRUE(h.contains(5'000));
  EXPECT_TRUE(h.contains(77'000'000));
}

// A region dropped says what it was: its span, its count, whether it was
// live or another sender's, and when it opened (the flow's log tells a
// live run of the stream's lost from strays by these).
TEST(QmmMdHold, ADroppedRegionSaysWhatItWas) {
  qmm_md_hold h;
  h.on_check(250);
  grow(h, 50'000, 2, qmm_md_hold::LIVE_CHECKS);  // opened at 250
  put(h, 9'000'000);                              // opened at 550
  put(h, 9'000'003);
  h.set_foreign(h.holding(9'000'000));
  h.on_check(100);
  std::vector<qmm_md_hold::dropped_region> dropped;
  for (int i = 0; i < 30; ++i) {
    h.on_check(100);
    h.drop_idle(2000, none, [&](const qmm_md_hold::dropped_region& g) { dropped.push_back(g); });
  }
  ASSERT_EQ(dropped.size(), 2u);
  if (dropped[0].low != 50'000u) std::swap(dropped[0], dropped[1]);
  EXPECT_EQ(dropped[0].low, 50'000u);
  EXPECT_EQ(dropped[0].high, 50'005u);
  EXPECT_EQ(dropped[0].count, 6u);
  EXPECT_TRUE(dropped[0].live);
  EXPECT_FALSE(dropped[0].foreign);
  EXPECT_EQ(dropped[0].born_ms, 250u);
  EXPECT_EQ(dropped[1].low, 9'000'000u);
  EXPECT_EQ(dropped[1].high, 9'000'003u);
  EXPECT_EQ(dropped[1].count, 2u);
  EXPECT_FALSE(dropped[1].live);
  EXPECT_TRUE(dropped[1].foreign);
  EXPECT_EQ(dropped[1].born_ms, 550u);
  EXPECT_TRUE(h.empty());
}

// Another sender's region stays so while it grows and its copies go one by
// one; the slot it leaves starts clean.
TEST(QmmMdHold, TheForeignFlagLastsAsLongAsTheRegion) {
  qmm_md_hold h;
  grow(h, 3'000, 2, qmm_md_hold::LIVE_CHECKS);
  const int r = h.holding(3'000);
  EXPECT_FALSE(h.is_foreign(r));
  h.set_foreign(r);
  put(h, 3'006);
  h.erase(3'000);
  ASSERT_EQ(h.holding(3'006), r);
  EXPECT_TRUE(h.is_foreign(r));
  EXPECT_TRUE(h.is_live(r));
  const auto taken = h.drop(r);
  EXPECT_TRUE(taken.foreign);
  put(h, 3'000);
  EXPECT_EQ(h.holding(3'000), r) << "the freed slot, taken again";
  EXPECT_FALSE(h.is_foreign(r));
}

// What the copies cost, kept up through every way they leave: erased,
// handed out, taken, passed, dropped old or whole, cleared.
TEST(QmmMdHold, BytesFollowEveryCopyInAndOut) {
  qmm_md_hold h;
  std::size_t want = 0;
  for (uint32_t s = 100; s < 110; ++s) {
    const int len = static_cast<int>(s);  // each its own size
    put(h, s, len);
    want += qmm_md_hold::cost(len);
    h.on_check(100);
  }
  for (uint32_t s = 5'000; s < 5'004; ++s) {
    put(h, s, 1'000);
    want += qmm_md_hold::cost(1'000);
  }
  EXPECT_EQ(qmm_md_hold::cost(1'000), 1'000 + qmm_md_hold::COPY_OVERHEAD);
  EXPECT_EQ(h.bytes(), want);
  h.erase(100);
  want -= qmm_md_hold::cost(100);
  EXPECT_EQ(h.bytes(), want);
  md_node_ptr one = h.take_copy(101);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->len, 101);
  want -= qmm_md_hold::cost(101);
  EXPECT_EQ(h.bytes(), want);
  EXPECT_EQ(h.drop_between(102, 104), 2u);
  want -= qmm_md_hold::cost(102) + qmm_md_hold::cost(103);
  EXPECT_EQ(h.bytes(), want);
  // 104 came at the fifth check; drop_older frees up to it.
  const int r = h.holding(104);
  EXPECT_EQ(h.drop_older(r, 500), 1u);
  want -= qmm_md_hold::cost(104);
  EXPECT_EQ(h.bytes(), want);
  std::size_t taken = 0;
  h.take(h.holding(5'000), [&](md_node_ptr n) { taken += qmm_md_hold::cost(n->len); });
  EXPECT_EQ(taken, 4 * qmm_md_hold::cost(1'000));
  want -= taken;
  EXPECT_EQ(h.bytes(), want);
  EXPECT_EQ(h.size(), 5u);
  const auto g = h.drop(h.holding(105));
  EXPECT_EQ(g.count, 5u);
  EXPECT_EQ(h.bytes(), 0u);
  put(h, 7, 50);
  h.clear();
  EXPECT_EQ(h.bytes(), 0u);
  EXPECT_TRUE(h.empty());
}

// take hands the copies over in serial order, round the wrap too, with the
// slot already free: what it hands over may be held again.
TEST(QmmMdHold, TakeHandsCopiesInOrderAndFreesTheSlotFirst) {
  qmm_md_hold h;
  for (const uint32_t s : {3u, 0xFFFFFFFEu, 1u, 0xFFFFFFFFu, 0u}) put(h, s);
  const int r = h.holding(0);
  std::vector<uint32_t> order;
  std::vector<md_node_ptr> again;
  h.take(r, [&](md_node_ptr n) {
    order.push_back(n->seqno);
    EXPECT_FALSE(h.in_use(r));
    if (n->seqno == 1) again.push_back(std::move(n));
  });
  EXPECT_EQ(order, (std::vector<uint32_t>{0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1, 3}));
  EXPECT_TRUE(h.empty());
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(std::move(again[0]), evicted), qmm_md_hold::put_result::held);
  EXPECT_TRUE(h.contains(1));
}

// A copy handed out narrows its region; the last one frees it.
TEST(QmmMdHold, TakeCopyNarrowsTheRegion) {
  qmm_md_hold h;
  for (uint32_t s = 10; s <= 14; ++s) put(h, s);
  const int r = h.holding(10);
  EXPECT_EQ(h.take_copy(99), nullptr);
  EXPECT_EQ(h.take_copy(10)->seqno, 10u);
  EXPECT_EQ(h.take_copy(14)->seqno, 14u);
  EXPECT_EQ(h.low(r), 11u);
  EXPECT_EQ(h.high(r), 13u);
  ASSERT_NE(h.copy(12), nullptr);
  EXPECT_EQ(h.copy(12)->seqno, 12u);
  EXPECT_EQ(h.copy(14), nullptr);
  for (uint32_t s = 11; s <= 13; ++s) EXPECT_NE(h.take_copy(s), nullptr);
  EXPECT_FALSE(h.in_use(r));
  EXPECT_TRUE(h.empty());
}

// The stream went past [from, to): the copies there go from every region,
// whether the range covers a region whole, its start, its end or its
// middle, round the wrap too; what lies outside stays.
TEST(QmmMdHold, TheStreamPassingFreesWhatLiesBetween) {
  qmm_md_hold h;
  for (uint32_t s = 2'000; s < 2'020; ++s) put(h, s);
  put(h, 5'000);
  for (uint32_t s = 0xFFFFFFF0u; s != 4; ++s) put(h, s);
  put(h, 1'500);
  const std::size_t all = h.size();
  EXPECT_EQ(h.drop_between(2'005, 2'010), 5u) << "the middle";
  EXPECT_TRUE(h.contains(2'004));
  EXPECT_TRUE(h.contains(2'010));
  EXPECT_EQ(h.drop_between(1'000, 2'003), 4u) << "the start, and 1,500 whole";
  EXPECT_EQ(h.low(h.holding(2'004)), 2'003u);
  EXPECT_FALSE(h.contains(1'500));
  EXPECT_EQ(h.drop_between(2'015, 4'000), 5u) << "the end";
  EXPECT_EQ(h.high(h.holding(2'014)), 2'014u);
  EXPECT_EQ(h.drop_between(0xFFFFFFFEu, 2), 4u) << "across zero";
  EXPECT_TRUE(h.contains(0xFFFFFFFDu));
  EXPECT_TRUE(h.contains(2));
  EXPECT_EQ(h.drop_between(4'999, 5'001), 1u) << "a whole region";
  EXPECT_EQ(h.holding(5'000), -1);
  EXPECT_EQ(h.drop_between(6'000, 6'000), 0u) << "an empty range";
  EXPECT_EQ(h.size(), all - 19);
}

// What a region held at a time and before goes, by its marks; what came
// later stays.
TEST(QmmMdHold, OldCopiesGoByTheirMarks) {
  qmm_md_hold h;
  grow(h, 7'000, 2, 10);
  const int r = h.holding(7'000);
  EXPECT_EQ(h.drop_older(r, 0), 0u) << "nothing noted before the first check";
  EXPECT_EQ(h.drop_older(r, 300), 6u) << "three checks' worth";
  EXPECT_EQ(h.low(r), 7'006u);
  EXPECT_EQ(h.drop_older(r, 1'000), 14u);
  EXPECT_TRUE(h.empty());
}

TEST(QmmMdHold, OverlappingRegionsStillFindACopy) {
  qmm_md_hold h;
  put(h, 100);
  put(h, 200);  // a region of its own
  put(h, 150);  // the first one grows up to 150,
  put(h, 210);  // then past 200: the two overlap
  EXPECT_EQ(regions(h), 2);
  EXPECT_TRUE(h.contains(200));
  EXPECT_TRUE(h.contains(210));
  EXPECT_FALSE(h.contains(205));
  h.erase(205);  // not held: nothing
  h.erase(200);
  EXPECT_FALSE(h.contains(200));
  EXPECT_TRUE(h.contains(210));
  EXPECT_EQ(regions(h), 2);
}

// A region's age runs from the first check that saw it, whether it grows or
// not; restart_ages counts from now.
TEST(QmmMdHold, AgeRunsFromTheFirstCheckThatSawIt) {
  qmm_md_hold h;
  put(h, 1'000);
  h.on_check(100);
  h.on_check(150);
  put(h, 0xFFFFFF00u);
  h.on_check(200);
  const int a = h.holding(1'000);
  const int b = h.holding(0xFFFFFF00u);
  EXPECT_EQ(h.age_ms(a), 350u);
  EXPECT_EQ(h.age_ms(b), 0u);
  EXPECT_EQ(h.born_ms(a), 0u);
  EXPECT_EQ(h.born_ms(b), 250u);
  EXPECT_EQ(h.clock_ms(), 450u);
  h.restart_ages();
  h.on_check(100);
  EXPECT_EQ(h.age_ms(a), 0u);
  h.on_check(100);
  EXPECT_EQ(h.age_ms(a), 100u);
}

// The first copy of a region from a number walking up, before an end: at
// or after the number when the region lies across it, its lowest when it
// lies ahead, none behind or at or past the end; round the wrap too.
TEST(QmmMdHold, FirstFromWalksUpFromANumber) {
  qmm_md_hold h;
  for (const uint32_t s : {0xFFFFFFF0u, 0xFFFFFFF8u, 4u, 9u}) put(h, s);
  const int r = h.holding(4);
  struct first_case {
    uint32_t from;
    uint32_t end;
    bool found;
    uint32_t first;
  };
  const first_case cases[] = {
      {0xFFFFFF00u, 100, true, 0xFFFFFFF0u},  // ahead: its lowest
      {0xFFFFFFF1u, 100, true, 0xFFFFFFF8u},  // across: the next at or after
      {0xFFFFFFF9u, 100, true, 4},            // across zero
      {4, 100, true, 4},                      // at the number itself
      {5, 9, false, 0},                       // the end excluded
      {5, 10, true, 9},
      {10, 100, false, 0},                    // all behind
      {0xFFFFFF00u, 0xFFFFFFF0u, false, 0},   // ends before it
  };
  for (const first_case& c : cases) {
    SCOPED_TRACE(c.from);
    uint32_t first = 0;
    ASSERT_EQ(h.first_from(r, c.from, c.end, first), c.found);
    if (c.found) {
      EXPECT_EQ(first, c.first);
    }
  }
  uint32_t first = 0;
  EXPECT_FALSE(h.first_from((r + 1) % static_cast<int>(qmm_md_hold::MAX_REGIONS), 0, 100, first))
      << "a slot not in use";
}

// Live runs that grew at the same check: the one whose numbers went
// furthest in the window wins, whatever it holds from before; on a tie the
// one opened last; one that grew later beats both.
TEST(QmmMdHold, OfLiveRunsGrowingAlikeTheBusiestWins) {
  qmm_md_hold h;
  // An old run of one number a check, then a new one of five a check.
  for (uint32_t k = 0; k < 200; ++k) {
    put(h, 1'000'000 + k);
    h.on_check(100);
  }
  for (uint32_t k = 0; k < 10; ++k) {
    put(h, 1'000'000 + 200 + k);
    for (uint32_t j = 0; j < 5; ++j) put(h, 9'000'000 + 5 * k + j);
    h.on_check(100);
  }
  EXPECT_EQ(h.advance(h.holding(9'000'000), 1000), 50u);
  EXPECT_EQ(h.low(h.best_live(any, 1000)), 9'000'000u) << "50 numbers in 1 s against 10";
  EXPECT_EQ(h.low(h.best_live(any, 100'000)), 1'000'000u) << "210 against 50 over 100 s";
  put(h, 1'000'000 + 210);
  h.on_check(100);
  EXPECT_EQ(h.low(h.best_live(any, 1000)), 1'000'000u) << "the one that grew last";
  // Alike: the one opened last.
  qmm_md_hold g;
  for (uint32_t k = 0; k < 10; ++k) {
    put(g, 5'000'000 + k);
    put(g, 7'000'000 + k);
    g.on_check(100);
  }
  EXPECT_EQ(g.low(g.best_live(any, 5000)), 7'000'000u);
}

// The next copy of a live run held above the stream's head: within REACH
// past the run's top; not a copy inside the run, not one too far past it,
// not when the run lies at or below the head, not a run that is not live.
TEST(QmmMdHold, ContinuesAboveIsTheNextCopyOfALiveRunAboveTheHead) {
  qmm_md_hold h;
  grow(h, 1'000, 2, qmm_md_hold::LIVE_CHECKS);  // 1,000..1,005
  put(h, 3'000);                               // a one-off
  EXPECT_TRUE(h.continues_above(1'006, 900));
  EXPECT_TRUE(h.continues_above(1'005 + qmm_md_hold::REACH, 900));
  EXPECT_FALSE(h.continues_above(1'006 + qmm_md_hold::REACH, 900)) << "past its reach";
  EXPECT_FALSE(h.continues_above(1'003, 900)) << "inside the run";
  EXPECT_FALSE(h.continues_above(1'006, 1'005)) << "the stream stands at its top";
  EXPECT_FALSE(h.continues_above(3'001, 900)) << "not live";
}

// Marks: each check the highest number a region holds, from the first
// check that saw it; restart_ages counts no time before it.
TEST(QmmMdHold, MarksFollowEachRegionsTop) {
  qmm_md_hold h;
  put(h, 100);
  h.on_check(100);
  put(h, 101);
  put(h, 103);
  h.on_check(100);
  h.on_check(100);
  const int r = h.holding(100);
  uint32_t top = 0;
  EXPECT_FALSE(h.marks(r).aged(300, 201, top));
  ASSERT_TRUE(h.marks(r).aged(300, 200, top));
  EXPECT_EQ(top, 100u);
  ASSERT_TRUE(h.marks(r).aged(300, 100, top));
  EXPECT_EQ(top, 103u);
  uint64_t t = 0;
  ASSERT_TRUE(h.marks(r).reached(101, t));
  EXPECT_EQ(t, 200u);
  h.restart_ages();
  EXPECT_FALSE(h.marks(r).aged(300, 1, top));
  ASSERT_TRUE(h.marks(r).aged(300, 0, top));
  EXPECT_EQ(top, 103u);
}

// The flow around the hold: which copy of a number the hold keeps, and
// what a copy of the stream's own takes from a run held.
class FlowHoldTest : public test::flow_fixture {
 protected:
  void checks(int n) {
    for (int i = 0; i < n; ++i) flow_.wait_gap(100);
  }
};

// The first copy of a number wins while it is fresh; one held longer than
// LAG_SLACK_MS gives way to a copy with other bytes (a stray that came
// ahead of the stream), never to one with the same bytes.
TEST_F(FlowHoldTest, FirstCopyWinsUntilItIsOlderThanTheSlack) {
  struct slack_case {
    const char* name;
    int checks;       // after the check that saw the first copy
    uint16_t second;  // the second copy's marker
    const char* delivered;
  };
  const int slack = static_cast<int>(qmm_md_flow::LAG_SLACK_MS / 100);
  const slack_case cases[] = {
      {"fresh: the first copy wins", 5, 2, "z100:1"},
      {"held exactly the slack: still the first", slack, 2, "z100:1"},
      {"past the slack: the other bytes", slack + 1, 2, "z100:2"},
      {"past the slack, the same bytes: kept as it was", slack + 5, 1, "z100:1"},
  };
  for (const slack_case& c : cases) {
    SCOPED_TRACE(c.name);
    flow_.clear();
    out_.clear();
    zmt(100, 1);
    checks(1 + c.checks);
    const uint64_t kept = flow_.copies_kept();
    zmt(100, c.second);
    EXPECT_EQ(flow_.copies_kept() - kept, std::string(c.delivered) == "z100:2" ? 1u : 0u);
    EXPECT_EQ(flow_.held_count(), 1u);
    snap_end(99);
    EXPECT_EQ(delivered(), c.delivered);
  }
}

// A run held ahead, live but too old to join when the stream reaches it; a
// copy of the stream's own out of order with the same bytes as the run's at
// its number takes the run in from that number: the copies below it, which
// that copy proves nothing of, stay held, and the stream's own copies of
// those numbers are delivered, not the run's.
TEST_F(FlowHoldTest, AMatchingCopyTakesTheRunFromItsNumberOn) {
  snap_end(9);
  // 200..203 of another sender, 204..215 the stream's, over four checks.
  for (uint32_t k = 0; k < 4; ++k) {
    for (uint32_t s = 200 + 4 * k; s < 204 + 4 * k; ++s) zmt(s, s < 204 ? 99 : 1);
    flow_.wait_gap(100);
  }
  // The stream from 10, three a check: it reaches the run after its slack.
  uint32_t next = 10;
  while (next < 142) {
    for (int k = 0; k < 3 && next < 142; ++k) zmt(next++, 1);
    flow_.wait_gap(100);
  }
  ASSERT_EQ(flow_.get_expect_seqno(), 142u);
  ASSERT_EQ(delivered().find("z200"), std::string::npos);
  ASSERT_TRUE(flow_.holds(200));
  ASSERT_TRUE(flow_.holds(206));
  // 206 out of order: within reach of E - 1.
  EXPECT_TRUE(zmt(206, 1));
  EXPECT_EQ(flow_.held_count(), 6u) << "200..205 stay held";
  uint32_t top = 0;
  ASSERT_TRUE(flow_.cached_top(top));
  EXPECT_EQ(top, 215u);
  out_.clear();
  for (uint32_t s = 142; s < 206; ++s) zmt(s, 1);
  std::string want;
  for (uint32_t s = 142; s <= 215; ++s) {
    want += (want.empty() ? "z" : " z") + std::to_string(s) + ":1";
  }
  EXPECT_EQ(delivered(), want);
  EXPECT_EQ(flow_.get_expect_seqno(), 216u);
}

}  // namespace
}  // namespace vadro::quillmar
