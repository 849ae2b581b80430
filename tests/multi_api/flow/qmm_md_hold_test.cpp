// The hold's regions: how numbers group, when a region counts as live,
// which one makes room, and what the stream reaching it takes or frees.
#include "multi_api/flow/qmm_md_hold.h"

#include <gtest/gtest.h>

#include <vector>

namespace vadro::quillmar {
namespace {

const auto any = [](int) { return true; };

md_node_ptr node(uint32_t seqno) {
  const char byte = 0;
  return md_node_ptr(md_node::make(PROTOCOL_VADRO_MULTI, seqno, &byte, 1));
}

void put(qmm_md_hold& h, uint32_t seqno) {
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(seqno), false, evicted), qmm_md_hold::put_result::held);
}

int regions(const qmm_md_hold& h) {
  int n = 0;
  h.for_each([&](int) { ++n; });
  return n;
}

TEST(QmmMdHold, NumbersWithinReachShareARegionAcrossZero) {
  qmm_md_hold h;
  put(h, 0xFFFFFFC0u);
  put(h, 0xFFFFFFC0u + qmm_md_hold::REACH);  // just within reach: zero
  put(h, 0x20);                              // past zero, within reach
  EXPECT_EQ(regions(h), 1);
  put(h, 0x20 + qmm_md_hold::REACH + 1);  // one past it
  EXPECT_EQ(regions(h), 2);
  EXPECT_TRUE(h.contains(0x20));
  EXPECT_FALSE(h.contains(0x21));
  EXPECT_EQ(h.size(), 4u);
}

TEST(QmmMdHold, LiveOnlyWhenTrafficKeepsComing) {
  qmm_md_hold h;
  // Many numbers at once: not live, however many.
  for (uint32_t s = 1000; s < 1010; ++s) put(h, s);
  for (int i = 0; i < 5; ++i) h.on_check(100);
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
  uint32_t low = 0;
  EXPECT_TRUE(h.live_ahead(10, low));
  EXPECT_EQ(low, 50'000u);
  EXPECT_FALSE(h.live_ahead(60'000, low)) << "behind is not ahead";
}

TEST(QmmMdHold, IdleRegionsDropAndTheStalestMakesRoom) {
  qmm_md_hold h;
  for (uint32_t i = 0; i < qmm_md_hold::MAX_REGIONS; ++i) {
    put(h, 1'000'000 * (i + 1));
    h.on_check(100);
  }
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(99'000'000), false, evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 1'000'000u) << "the one that grew first";
  EXPECT_EQ(evicted.count, 1u);
  std::vector<uint32_t> dropped;
  for (int i = 0; i < 30; ++i) {
    h.on_check(100);
    h.drop_idle(2000, [&](const qmm_md_hold::dropped_region& g) { dropped.push_back(g.low); });
  }
  EXPECT_EQ(dropped.size(), qmm_md_hold::MAX_REGIONS);
  EXPECT_TRUE(h.empty());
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
    qmm_md_hold::dropped_region evicted{};
    EXPECT_EQ(h.put(node(99'000'000), false, evicted), qmm_md_hold::put_result::no_room);
    EXPECT_EQ(evicted.count, 0u);
    EXPECT_EQ(h.size(), held);
    EXPECT_EQ(regions(h), static_cast<int>(qmm_md_hold::MAX_REGIONS));
    h.on_check(100);  // none grew
    if (c.numbers == qmm_md_hold::LIVE_COUNT) {
      for (int i = 0; i < 20; ++i) h.on_check(100);
      EXPECT_EQ(h.put(node(99'000'000), false, evicted), qmm_md_hold::put_result::no_room);
      h.drop_idle(2'000, [](const qmm_md_hold::dropped_region&) {});
      ASSERT_EQ(h.put(node(99'000'000), false, evicted), qmm_md_hold::put_result::held);
      EXPECT_EQ(evicted.count, 0u) << "a slot freed by the stale drop";
      continue;
    }
    ASSERT_EQ(h.put(node(99'000'000), false, evicted), qmm_md_hold::put_result::held);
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
  ASSERT_EQ(h.put(node(99'000'000), false, evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 6'000'000u) << "the one region that is not live, though the freshest";
  EXPECT_FALSE(evicted.live);
  EXPECT_EQ(h.put(node(98'000'000), false, evicted), qmm_md_hold::put_result::held)
      << "the newcomer's own slot";
  EXPECT_EQ(evicted.low, 99'000'000u);
  h.on_check(100);
  h.on_check(100);
  EXPECT_EQ(h.put(node(97'000'000), false, evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 98'000'000u);
  h.on_check(100);
  h.on_check(100);
  ASSERT_EQ(h.put(node(96'000'000), false, evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 97'000'000u) << "never a live one";
}

// Numbers set apart from the stream, one or a few, are never evicted for a
// newcomer, however stale, and are found by any number they hold.
TEST(QmmMdHold, NumbersSetApartStayForTheStream) {
  qmm_md_hold h;
  put(h, 101);
  h.settle(101);
  put(h, 201);
  put(h, 202);
  h.settle(201);
  h.settle(202);
  put(h, 301);  // held, not set apart
  for (uint32_t i = 0; i < 10 * qmm_md_hold::MAX_REGIONS; ++i) {
    qmm_md_hold::dropped_region evicted{};
    ASSERT_EQ(h.put(node(1'000'000 * (i + 1)), false, evicted),
              qmm_md_hold::put_result::held);
    EXPECT_NE(evicted.low, 101u);
    EXPECT_NE(evicted.low, 201u);
    h.on_check(100);
  }
  EXPECT_TRUE(h.contains(101));
  EXPECT_TRUE(h.contains(202));
  EXPECT_FALSE(h.contains(301)) << "evicted as any stray";
  const int r = h.holding(202);
  ASSERT_GE(r, 0);
  EXPECT_EQ(h.low(r), 201u);
  EXPECT_TRUE(h.is_apart(r));
  ASSERT_GE(h.holding(101), 0);
  EXPECT_TRUE(h.is_apart(h.holding(101)));
  EXPECT_NE(h.holding(101), r);
  EXPECT_EQ(h.holding(203), -1);
  EXPECT_FALSE(h.is_apart(h.holding(1'000'000 * 10 * qmm_md_hold::MAX_REGIONS)));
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
    ASSERT_EQ(h.put(node(90'000'000 + 1'000 * i), false, evicted, near),
              qmm_md_hold::put_result::held);
    EXPECT_NE(evicted.low, 5'100u);
  }
  EXPECT_TRUE(h.contains(5'100));
  // With every one-off near, the stalest of them goes.
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(80'000'000), false, evicted, {0, 0xFFFFFFFFu}),
            qmm_md_hold::put_result::held);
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
  ASSERT_EQ(h.put(node(99'000'000), false, evicted), qmm_md_hold::put_result::held);
  EXPECT_EQ(evicted.low, 2'000'000u) << "the first opened of the one-number regions";
  EXPECT_FALSE(evicted.live);
  EXPECT_TRUE(h.contains(5'000));
  EXPECT_TRUE(h.contains(77'000'000));
}

// A region dropped says whether it was live: the flow names its numbers as
// lost then.
TEST(QmmMdHold, ADroppedRegionSaysWhetherItWasLive) {
  qmm_md_hold h;
  uint32_t s = 50'000;
  for (uint32_t i = 0; i < qmm_md_hold::LIVE_CHECKS; ++i) {
    put(h, s++);
    put(h, s++);
    h.on_check(100);
  }
  put(h, 9'000'000);
  h.on_check(100);
  std::vector<qmm_md_hold::dropped_region> dropped;
  for (int i = 0; i < 30; ++i) {
    h.on_check(100);
    h.drop_idle(2000, [&](const qmm_md_hold::dropped_region& g) { dropped.push_back(g); });
  }
  ASSERT_EQ(dropped.size(), 2u);
  for (const auto& g : dropped) EXPECT_EQ(g.live, g.low == 50'000u) << g.low;
}

TEST(QmmMdHold, StreamReachingRegions) {
  qmm_md_hold h;
  put(h, 500);    // passed by the stream at 1000, within stale distance
  put(h, 1050);   // within reach of 1000
  put(h, 5000);   // not yet
  EXPECT_EQ(h.reached(1000, 1000, 1000, false), -1) << "not live: stays apart";
  EXPECT_FALSE(h.contains(500)) << "the passed one was freed";
  const int r = h.reached(1000, 1000, 1000, true);
  ASSERT_GE(r, 0);
  std::vector<uint32_t> taken;
  h.take(r, [&](md_node_ptr n) { taken.push_back(n->seqno); });
  EXPECT_EQ(taken, (std::vector<uint32_t>{1050}));
  EXPECT_EQ(h.reached(1000, 1000, 1000, true), -1);
  EXPECT_EQ(h.size(), 1u);
}

// The stream went past [from, to): the copies there go from every region
// not opened behind it, whether the range covers a region whole, its
// start, its end or its middle, round the wrap too; what lies outside, and
// a region opened behind the stream, stays.
TEST(QmmMdHold, TheStreamPassingFreesWhatLiesBetween) {
  qmm_md_hold h;
  for (uint32_t s = 2'000; s < 2'020; ++s) put(h, s);
  put(h, 5'000);
  for (uint32_t s = 0xFFFFFFF0u; s != 4; ++s) put(h, s);
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(1'500), true, evicted), qmm_md_hold::put_result::held);
  const std::size_t all = h.size();
  EXPECT_EQ(h.drop_between(2'005, 2'010), 5u) << "the middle";
  EXPECT_TRUE(h.contains(2'004));
  EXPECT_TRUE(h.contains(2'010));
  EXPECT_EQ(h.drop_between(1'000, 2'003), 3u) << "the start";
  EXPECT_EQ(h.low(h.holding(2'004)), 2'003u);
  EXPECT_TRUE(h.contains(1'500)) << "opened behind the stream";
  EXPECT_EQ(h.drop_between(2'015, 4'000), 5u) << "the end";
  EXPECT_EQ(h.high(h.holding(2'014)), 2'014u);
  EXPECT_EQ(h.drop_between(0xFFFFFFFEu, 2), 4u) << "across zero";
  EXPECT_TRUE(h.contains(0xFFFFFFFDu));
  EXPECT_TRUE(h.contains(2));
  EXPECT_EQ(h.drop_between(4'999, 5'001), 1u) << "a whole region";
  EXPECT_EQ(h.holding(5'000), -1);
  EXPECT_EQ(h.size(), all - 18);
}

// What a region held at a time and before goes, by its marks; what came
// later stays.
TEST(QmmMdHold, OldCopiesGoByTheirMarks) {
  qmm_md_hold h;
  for (uint32_t k = 0; k < 10; ++k) {
    put(h, 7'000 + 2 * k);
    put(h, 7'001 + 2 * k);
    h.on_check(100);
  }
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
}

// Numbers set apart from the stream: counted as seen, not as growth, so
// never live, and aging from when they were set apart; a copy taken out
// frees an emptied region.
TEST(QmmMdHold, SettledNumbersAgeAndErasedOnesGo) {
  qmm_md_hold h;
  for (uint32_t s = 100; s < 100 + qmm_md_hold::LIVE_COUNT; ++s) {
    put(h, s);
    h.settle(s);
  }
  for (uint32_t i = 0; i < qmm_md_hold::LIVE_CHECKS; ++i) h.on_check(100);
  EXPECT_EQ(h.best_live(any, 5000), -1) << "not growth";
  int dropped = 0;
  h.drop_idle(300, [&](const qmm_md_hold::dropped_region& g) {
    ++dropped;
    EXPECT_EQ(g.count, qmm_md_hold::LIVE_COUNT);
    EXPECT_FALSE(g.live);
  });
  EXPECT_EQ(dropped, 1) << "idle since set apart";
  EXPECT_TRUE(h.empty());

  put(h, 500);
  put(h, 501);
  h.on_check(100);
  h.erase(500);
  EXPECT_FALSE(h.contains(500));
  EXPECT_TRUE(h.contains(501));
  h.erase(501);
  h.erase(502);  // not held: nothing
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(regions(h), 0);
}

// The first copy a give-up from `begin` to `end` delivers, walking up
// (round the wrap when end lies behind begin): -1 when none.
int on_way(const qmm_md_hold& h, uint32_t begin, uint32_t end, int skip = -1,
           uint32_t span_from = 0, uint32_t span = 0, uint32_t lead = 0, uint32_t others = 0,
           uint32_t early = 0, uint32_t reach = 0) {
  uint32_t first = 0;
  const int r =
      h.next_on_way(begin, end, skip, {span_from, span, lead, reach, others, early}, first);
  if (r >= 0) {
    EXPECT_TRUE(h.contains(first));
  }
  return r;
}

// A region's age runs from the first check that saw it, whether it grows or
// not; the traffic that lies between two numbers is found round the wrap
// too, whichever side of the start it lies, and a one-off stray there is
// not, unless it lies within the stream's span.
TEST(QmmMdHold, AgeAndWhatLiesOnTheWay) {
  qmm_md_hold h;
  put(h, 1'000);
  h.on_check(100);
  h.on_check(150);
  put(h, 0xFFFFFF00u);
  h.on_check(200);
  int a = -1;
  int b = -1;
  h.for_each([&](int r) { (h.low(r) == 1'000 ? a : b) = r; });
  EXPECT_EQ(h.age_ms(a), 350u);
  EXPECT_EQ(h.age_ms(b), 0u);
  EXPECT_EQ(on_way(h, 900, 1'001), -1) << "a one-off stray";
  EXPECT_EQ(on_way(h, 900, 1'001, -1, 900, 101), a) << "within the stream's span";
  EXPECT_EQ(on_way(h, 900, 1'001, -1, 900, 100), -1) << "just past the span";
  h.settle(1'000);
  h.settle(0xFFFFFF00u);
  EXPECT_EQ(on_way(h, 900, 1'001), a);
  EXPECT_EQ(on_way(h, 1'000, 1'001), a) << "from its own number";
  EXPECT_EQ(on_way(h, 900, 1'000), -1) << "end excluded";
  EXPECT_EQ(on_way(h, 1'001, 5'000), -1) << "behind the start";
  EXPECT_EQ(on_way(h, 900, 1'001, a), -1) << "skipped";
  EXPECT_EQ(on_way(h, 0xFFFFF000u, 2'000, a), b) << "across zero";
  EXPECT_EQ(on_way(h, 0xFFFFF000u, 2'000), b) << "the nearer first";
  EXPECT_EQ(on_way(h, 0xFFFFFF01u, 2'000), a);
  // A walk back round the wrap takes what lies ahead of its start and what
  // lies behind it up to its end: a restart's first run below the target.
  EXPECT_EQ(on_way(h, 500, 200), a);
  EXPECT_EQ(on_way(h, 5'000, 1'500), b);
  EXPECT_EQ(on_way(h, 5'000, 1'500, b), a);
  EXPECT_EQ(on_way(h, 5'000, 1'000, b), -1);
}

// Toward a run, what lies within the lead below its start is its first
// part, on the way, unless it opened too early (before the stream
// stopped); a live run is traffic wherever it lies, unless another
// sender's.
TEST(QmmMdHold, TheLeadBelowAGiveUpsEnd) {
  qmm_md_hold h;
  put(h, 9'000);
  put(h, 9'001);
  put(h, 9'150);
  for (uint32_t k = 0; k < 5; ++k) {
    put(h, 5'000'000 + k);
    h.on_check(100);
  }
  const int part = h.holding(9'000);
  const int stray = h.holding(9'150);
  ASSERT_NE(part, stray);
  EXPECT_EQ(on_way(h, 1'000, 9'200), -1) << "no lead";
  EXPECT_EQ(on_way(h, 1'000, 9'200, -1, 0, 0, 200), part);
  EXPECT_EQ(on_way(h, 9'002, 9'200, -1, 0, 0, 200), stray);
  EXPECT_EQ(on_way(h, 9'002, 9'200, -1, 0, 0, 200, 0, 1u << stray), -1) << "opened too early";
  EXPECT_EQ(on_way(h, 1'000, 9'200, -1, 0, 0, 199, 0, 1u << stray), -1) << "beyond the lead";
  EXPECT_TRUE(h.holds_traffic(5'000'003));
  EXPECT_FALSE(h.holds_traffic(9'000));
  const int run = h.holding(5'000'000);
  EXPECT_EQ(on_way(h, 1'000, 6'000'000), run);
  EXPECT_EQ(on_way(h, 1'000, 6'000'000, -1, 0, 0, 0, 1u << run), -1) << "another sender's";
  // Within the stream's reach what is held is delivered, whoever sent it.
  EXPECT_EQ(on_way(h, 9'200, 6'000'000, -1, 9'200, 0, 0, 1u << run, 0, 4'990'800), -1);
  EXPECT_EQ(on_way(h, 9'200, 6'000'000, -1, 9'200, 0, 0, 1u << run, 0, 4'990'801), run);
  uint32_t low = 0;
  ASSERT_TRUE(h.live_ahead(1'000, low));
  EXPECT_EQ(low, 5'000'000u);
}

// Live runs that grew at the same check: the one whose numbers went
// furthest in the window wins, whatever it holds from before; on a tie the
// one opened last.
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
  EXPECT_EQ(h.low(h.best_live(any, 1000)), 9'000'000u) << "50 numbers in 1 s against 10";
  EXPECT_EQ(h.low(h.best_live(any, 100'000)), 1'000'000u) << "210 against 50 over 100 s";
  // Alike: the one opened last.
  qmm_md_hold g;
  for (uint32_t k = 0; k < 10; ++k) {
    put(g, 5'000'000 + k);
    put(g, 7'000'000 + k);
    g.on_check(100);
  }
  EXPECT_EQ(g.low(g.best_live(any, 5000)), 7'000'000u);
}

// A one-off stray held ahead of a live run: a copy of its number that
// comes once the run reaches it continues the run and replaces it; a copy
// of a number inside the run does not.
TEST(QmmMdHold, ACopyContinuingALiveRunReplacesAStrayAhead) {
  qmm_md_hold h;
  for (uint32_t k = 0; k < 2 * qmm_md_hold::LIVE_CHECKS; ++k) {
    put(h, 1'000 + 2 * k);
    put(h, 1'001 + 2 * k);
    h.on_check(100);
  }
  put(h, 1'200);  // a stray ahead of the run, beyond its reach
  EXPECT_NE(h.holding(1'200), h.holding(1'000));
  EXPECT_FALSE(h.continues_run(1'200)) << "the run is not there yet";
  EXPECT_FALSE(h.continues_run(1'005)) << "the run's own copy";
  for (uint32_t s = 1'012; s <= 1'150; ++s) put(h, s);
  EXPECT_TRUE(h.continues_run(1'200));
  const int run = h.holding(1'150);
  h.erase(1'200);
  put(h, 1'200);
  EXPECT_EQ(h.holding(1'200), run) << "into the live run";
}

// Regions opened behind the expected number are not freed as passed by the
// stream: a restart shows there.
TEST(QmmMdHold, LateRegionsStayBehindTheStream) {
  qmm_md_hold h;
  qmm_md_hold::dropped_region evicted{};
  ASSERT_EQ(h.put(node(900), true, evicted), qmm_md_hold::put_result::held);
  put(h, 950);  // a region the stream passed, within reach of the late one
  put(h, 1'900);
  EXPECT_EQ(h.holding(950), h.holding(900));
  EXPECT_TRUE(h.is_behind(h.holding(900)));
  EXPECT_EQ(h.reached(2'000, 2'000, 2'000, true), -1);
  EXPECT_TRUE(h.contains(900)) << "a region opened behind stays";
  EXPECT_FALSE(h.contains(1'900)) << "passed, freed";
  std::vector<qmm_md_hold::dropped_region> dropped;
  h.on_check(100);
  h.on_check(100);
  h.drop_idle(100, [&](const qmm_md_hold::dropped_region& g) { dropped.push_back(g); });
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].count, 2u);
}

// Marks: each check the highest number a region holds, from the first
// check that saw it; the snapshot's end counts no time before it.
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
  h.restart_ages();
  EXPECT_FALSE(h.marks(r).aged(300, 1, top));
  ASSERT_TRUE(h.marks(r).aged(300, 0, top));
  EXPECT_EQ(top, 103u);
}

}  // namespace
}  // namespace vadro::quillmar
