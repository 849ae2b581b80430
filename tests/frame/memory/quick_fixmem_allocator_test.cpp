#include "frame/memory/quick_fixmem_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace vadro::memory {
namespace {

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(QuickFixmemAllocatorTest, ReserveAddsChunksOnlyBeyondTheUnitsHeld) {
  struct row {
    size_t reserve;
    size_t chunks_after;
  };
  // A new allocator already holds one chunk of 1024 units.
  const row rows[] = {{0, 1},    {1, 1},    {1023, 1}, {1024, 1}, {1025, 2},
                      {2048, 2}, {2049, 3}, {5000, 5}, {5120, 5}, {5121, 6}};
  for (const row& r : rows) {
    quick_fixmem_allocator a(16, 1024);
    a.reserve(r.reserve);
    EXPECT_EQ(a.chunk_count(), r.chunks_after) << "reserve(" << r.reserve << ")";
  }
}

TEST(QuickFixmemAllocatorTest, ReserveCountsChunksNotFreeUnits) {
  quick_fixmem_allocator a(16, 4);
  for (int i = 0; i < 4; ++i) a.alloc();
  a.reserve(4);  // every unit is taken, yet the chunk held has room for 4
  EXPECT_EQ(a.chunk_count(), 1u);
  a.reserve(9);
  EXPECT_EQ(a.chunk_count(), 3u);
}

TEST(QuickFixmemAllocatorTest, HandsOutAChunkInAddressOrderThenTakesANewOne) {
  for (uint32_t unit : {8u, 12u, 24u, 100u}) {
    quick_fixmem_allocator a(unit, 1024);
    char* first = static_cast<char*>(a.alloc());
    for (uint32_t i = 1; i < 1024; ++i) {
      ASSERT_EQ(addr(a.alloc()), addr(first + uint64_t{i} * unit)) << "unit " << unit << ", " << i;
    }
    EXPECT_EQ(a.chunk_count(), 1u);
    char* next = static_cast<char*>(a.alloc());
    EXPECT_EQ(a.chunk_count(), 2u);
    EXPECT_TRUE(next < first || next >= first + uint64_t{1024} * unit);
  }
}

TEST(QuickFixmemAllocatorTest, ReusesTheMostRecentlyFreedUnitFirst) {
  quick_fixmem_allocator a(32, 1024);
  void* x = a.alloc();
  a.free(x);
  EXPECT_EQ(a.alloc(), x);

  std::vector<void*> units{x};
  for (int i = 1; i < 1024; ++i) units.push_back(a.alloc());
  a.free(units[10]);
  a.free(units[500]);
  EXPECT_EQ(a.alloc(), units[500]);
  EXPECT_EQ(a.alloc(), units[10]);
  EXPECT_EQ(a.chunk_count(), 1u);
}

TEST(QuickFixmemAllocatorTest, ANewChunkIsHandedOutBeforeUnitsFreeBefore) {
  quick_fixmem_allocator a(16, 4);
  char* u0 = static_cast<char*>(a.alloc());
  a.reserve(8);  // the three free units of the first chunk stay behind the new chunk
  char* n0 = static_cast<char*>(a.alloc());
  EXPECT_TRUE(n0 < u0 || n0 >= u0 + 64);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(addr(a.alloc()), addr(n0 + 16 * i));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(addr(a.alloc()), addr(u0 + 16 * i));
}

TEST(QuickFixmemAllocatorTest, SmallUnitsGrowToEightBytes) {
  quick_fixmem_allocator a(4, 1024);
  EXPECT_EQ(a.unit_size(), 8u);
  EXPECT_EQ(a.chunk_size(), 8192u);
  char* p = static_cast<char*>(a.alloc());
  EXPECT_EQ(addr(a.alloc()), addr(p + 8));
}

// Units of 12 bytes put every other free-list link at an address that is
// not 8-aligned: UBSan would report a plain pointer access there.
TEST(QuickFixmemAllocatorTest, UnpaddedUnitsKeepTheirBytesAcrossReuse) {
  for (uint32_t unit : {4u, 12u, 13u}) {
    quick_fixmem_allocator a(unit, 16);
    const uint32_t size = a.unit_size();
    std::vector<unsigned char*> live;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 40; ++i) {
        auto* p = static_cast<unsigned char*>(a.alloc());
        std::memset(p, static_cast<int>(live.size() & 0xFF), size);
        live.push_back(p);
      }
      for (size_t i = 0; i < live.size(); ++i) {
        for (uint32_t b = 0; b < size; ++b) ASSERT_EQ(live[i][b], i & 0xFF) << "unit " << unit;
      }
      // Give back every other unit, newest first, then refill.
      std::vector<unsigned char*> kept;
      for (size_t i = 0; i < live.size(); ++i) {
        if (i % 2 == 0) kept.push_back(live[i]);
      }
      for (size_t i = live.size(); i-- > 0;) {
        if (i % 2 == 1) a.free(live[i]);
      }
      live.clear();
      for (unsigned char* p : kept) {
        std::memset(p, static_cast<int>(live.size() & 0xFF), size);
        live.push_back(p);
      }
    }
  }
}

TEST(QuickFixmemAllocatorTest, UnitSizeZeroStaysUninitialised) {
  quick_fixmem_allocator a(0, 1024);
  EXPECT_EQ(a.chunk_count(), 0u);
  a.reserve(5000);
  EXPECT_EQ(a.chunk_count(), 0u);
  try {
    a.alloc();
    FAIL() << "alloc on an uninitialised allocator";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "quick_fixmem_allocator::alloc, uninited unit_size");
  }
}

TEST(QuickFixmemAllocatorTest, RefusesAZeroUnitCount) {
  EXPECT_THROW(quick_fixmem_allocator(16, 0), std::invalid_argument);
}

TEST(QuickFixmemAllocatorTest, ChunkSizeIsComputedIn64Bits) {
  // 1024 units of 4 MiB + 8 bytes: 8 KiB after a wrap at 32 bits.
  quick_fixmem_allocator a((4u << 20) + 8, 1024);
  EXPECT_EQ(a.chunk_size(), uint64_t{1024} * ((4u << 20) + 8));
  char* first = static_cast<char*>(a.alloc());
  char* last = nullptr;
  for (int i = 1; i < 1024; ++i) last = static_cast<char*>(a.alloc());
  EXPECT_EQ(addr(last), addr(first + uint64_t{1023} * ((4u << 20) + 8)));
  last[(4u << 20) + 7] = 1;  // the chunk's last byte
  EXPECT_EQ(a.chunk_count(), 1u);
}

TEST(QuickFixmemAllocatorTest, RefusesAnOversizedChunkWithoutAskingTheSystem) {
  EXPECT_THROW(quick_fixmem_allocator(UINT32_MAX, 1024), std::bad_alloc);
  EXPECT_THROW(quick_fixmem_allocator(UINT32_MAX, UINT32_MAX), std::bad_alloc);
  EXPECT_GT(uint64_t{UINT32_MAX} * 1024, quick_fixmem_allocator::MAX_CHUNK_SIZE);
}

}  // namespace
}  // namespace vadro::memory
