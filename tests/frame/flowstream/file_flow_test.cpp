#include "frame/flowstream/file_flow.h"

#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame/log/log_define.h"
#include "frame/net/decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flow_files.h"
#include "tests/support/log_level_guard.h"

namespace vadro::flowstream {
namespace {

using namespace std::string_literals;
using test_support::be16;
using test_support::con_record;
using test_support::hex;
using test_support::read_bytes;
using test_support::thrown_text;
using test_support::write_bytes;

constexpr const char* WRITE_FAILED = "write content file failed";

std::string get_text(flow& f, uint32_t index, uint32_t max_len = 4096) {
  std::string buf(max_len, '\0');
  const uint32_t n = f.get(index, buf.data(), max_len);
  buf.resize(n);
  return buf;
}

uint32_t append_text(flow& f, const std::string& s) {
  return f.append(s.data(), static_cast<int>(s.size()));
}

int insert_text(flow& f, uint32_t index, const std::string& s) {
  return f.insert(index, s.data(), static_cast<int>(s.size()));
}

class FileFlowTest : public ::testing::Test {
 protected:
  std::string con() const { return dir_.path() + "/f.con"; }
  std::unique_ptr<file_flow> open(bool reuse = true) {
    return std::make_unique<file_flow>(dir_.c_str(), "f", reuse);
  }

  test_support::temp_dir dir_;
};

// Flows opened on one name from several threads: each that gets the name
// notes whether another held it at the same time, appends a mark and looks
// for it in the file the name shows.
struct racing_openers {
  void open(const std::string& dir, bool reuse, int mark) {
    try {
      file_flow f(dir.c_str(), "f", reuse);
      if (holders.fetch_add(1) != 0) ++overlaps;
      const std::string text = test_support::numbered("t", static_cast<uint64_t>(mark));
      append_text(f, text);
      if (read_bytes(dir + "/f.con").find(text) == std::string::npos) ++misplaced;
      ++taken;
      holders.fetch_sub(1);
    } catch (const std::runtime_error&) {
    }
  }

  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> misplaced{0};
  std::atomic<int> taken{0};
};

TEST_F(FileFlowTest, ContentFileBytesAreWrittenAsLaidOut) {
  auto f = open(false);
  EXPECT_EQ(hex(read_bytes(con())), "00 00");
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(f->append("abc", 3), 1u);
  EXPECT_EQ(hex(read_bytes(con())), "00 00 00 00 00 00 00 00 00 03 61 62 63");
  // Out of order: index 2 leaves a hole at 1.
  EXPECT_EQ(f->insert(2, "de", 2), 0);
  EXPECT_EQ(hex(read_bytes(con())),
            "00 00 00 00 00 00 00 00 00 03 61 62 63 00 00 00 02 00 00 00 02 64 65");
  EXPECT_EQ(f->size(), 1u);
  // Filling the hole extends the run over 2.
  EXPECT_EQ(f->append("f", 1), 3u);
  EXPECT_EQ(hex(read_bytes(con())),
            "00 00 00 00 00 00 00 00 00 03 61 62 63 00 00 00 02 00 00 00 02 64 65 "
            "00 00 00 01 00 00 00 01 66");
  EXPECT_EQ(get_text(*f, 0), "abc");
  EXPECT_EQ(get_text(*f, 1), "f");
  EXPECT_EQ(get_text(*f, 2), "de");
}

TEST_F(FileFlowTest, HolesDuplicatesAndFarIndexes) {
  test_support::captured_log log;
  auto f = open(false);
  EXPECT_EQ(insert_text(*f, 5, "five"), 0);
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(get_text(*f, 5), "five");
  EXPECT_EQ(get_text(*f, 3), "");  // a hole
  EXPECT_EQ(get_text(*f, 6), "");  // past the table
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(insert_text(*f, i, test_support::numbered("p", i)), 0);
    EXPECT_EQ(f->size(), i == 4 ? 6u : i + 1);
  }
  const std::string before = read_bytes(con());
  EXPECT_EQ(insert_text(*f, 2, "again"), -1);
  EXPECT_EQ(get_text(*f, 2), "p2");
  EXPECT_EQ(read_bytes(con()), before);
  // An index however far past the table is stored, and reloads.
  EXPECT_EQ(insert_text(*f, 0xFFFFFFF0u, "far"), 0);
  EXPECT_EQ(read_bytes(con()), before + con_record(0xFFFFFFF0u, "far"));
  EXPECT_EQ(get_text(*f, 0xFFFFFFF0u), "far");
  EXPECT_EQ(f->count(), 6u);
  EXPECT_EQ(f->table_size(), 0xFFFFFFF1u);
  f.reset();
  f = open();
  EXPECT_EQ(f->size(), 6u);
  EXPECT_EQ(get_text(*f, 0xFFFFFFF0u), "far");
  EXPECT_EQ(get_text(*f, 0xFFFFFFEFu), "");
  EXPECT_EQ(log.count("WARN ", "file_flow::"), 0);
}

// Bytes of the process in memory, from /proc/self/statm.
uint64_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t pages = 0;
  uint64_t resident = 0;
  in >> pages >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Holes cost no memory, however long: packages 2^26 indexes apart across
// the whole index range (a table of an entry per index would take 32 GiB)
// are stored beside a dense run, every one is read back, and the file
// reloads whole.
TEST_F(FileFlowTest, HolesOfAnyLengthCostNoMemory) {
  test_support::captured_log log;
  const uint64_t before = resident_bytes();
  std::vector<uint32_t> far;
  for (uint32_t k = 1; k < 64; ++k) far.push_back(k << 26);
  far.push_back(0xFFFFFFFFu);
  {
    auto f = open(false);
    for (uint32_t i = 0; i < 1000; ++i)
      ASSERT_EQ(append_text(*f, test_support::numbered("p", i)), i + 1);
    for (uint32_t i : far) ASSERT_EQ(insert_text(*f, i, test_support::numbered("far", i)), 0) << i;
    EXPECT_EQ(f->size(), 1000u);
    EXPECT_EQ(f->table_size(), 0u);  // one past 0xFFFFFFFF
    EXPECT_EQ(append_text(*f, "p1000"), 1001u);
  }
  auto f = open();
  EXPECT_EQ(f->size(), 1001u);
  for (uint32_t i = 0; i <= 1000; ++i) ASSERT_EQ(get_text(*f, i), test_support::numbered("p", i));
  for (uint32_t i : far) {
    ASSERT_EQ(get_text(*f, i), test_support::numbered("far", i)) << i;
    ASSERT_EQ(get_text(*f, i - 1), "") << i - 1;
  }
  EXPECT_LT(resident_bytes() - before, uint64_t{64} << 20);
  EXPECT_EQ(log.count("WARN ", "file_flow::"), 0);
  // The same as the file says, read without the flow.
  const auto content = test_support::parse_con(read_bytes(con()));
  EXPECT_TRUE(content.whole);
  EXPECT_EQ(content.packages.size(), 1001u + far.size());
  EXPECT_EQ(content.run(), 1001u);
}

// A line "Name:   123 kB" of /proc/self/status, in bytes.
uint64_t status_bytes(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::stoull(line.substr(std::strlen(name))) * 1024;
  }
  return 0;
}

// Writes a content file of n one-byte records, the indexes in the order
// index_at(k) gives, a megabyte at a time.
void write_con_in_order(const std::string& path, uint32_t n,
                        const std::function<uint32_t(uint32_t)>& index_at) {
  constexpr uint32_t RECORD = 9;  // head and a one-byte body
  constexpr uint32_t PER_PIECE = (1u << 20) / RECORD;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << be16(0);
  std::vector<unsigned char> piece(size_t{PER_PIECE} * RECORD);
  for (uint32_t k = 0; k < n;) {
    size_t used = 0;
    for (uint32_t j = 0; j < PER_PIECE && k < n; ++j, ++k) {
      const uint32_t index = index_at(k);
      unsigned char* r = piece.data() + used;
      r[0] = static_cast<unsigned char>(index >> 24);
      r[1] = static_cast<unsigned char>(index >> 16);
      r[2] = static_cast<unsigned char>(index >> 8);
      r[3] = static_cast<unsigned char>(index);
      r[4] = r[5] = r[6] = 0;
      r[7] = 1;
      r[8] = 'x';
      used += RECORD;
    }
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(used));
  }
}

// The peak memory of reloading a file of many records is about the same
// whatever the order its records were written in (in order, pairs swapped,
// descending), about 8 bytes a record beside the load's window: touching
// runs of indexes are merged. Measured in a child, whose peak is reset
// once the file is written.
TEST_F(FileFlowTest, ReloadCostsTheSameWhateverTheOrderOfTheRecords) {
  constexpr uint32_t N = 10'000'000;
  const struct {
    const char* what;
    std::function<uint32_t(uint32_t)> index_at;
  } orders[] = {
      {"in order", [](uint32_t k) { return k; }},
      {"pairs swapped", [](uint32_t k) { return k ^ 1u; }},
      {"descending", [](uint32_t k) { return N - 1 - k; }},
  };
  uint64_t in_order = 0;
  for (const auto& o : orders) {
    SCOPED_TRACE(o.what);
    const auto child = test_support::run_in_child([&] {
      write_con_in_order(con(), N, o.index_at);
      std::ofstream("/proc/self/clear_refs") << "5";
      const uint64_t before = status_bytes("VmRSS:");
      file_flow f(dir_.c_str(), "f", true);
      if (f.size() != N) return 1;
      std::printf("%llu", static_cast<unsigned long long>(status_bytes("VmHWM:") - before));
      return 0;
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.err;
    const uint64_t peak = std::stoull(child.out);
    std::printf("%s: peak %llu MB\n", o.what, static_cast<unsigned long long>(peak >> 20));
    if (in_order == 0) {
      in_order = peak;
      // About 8 bytes a record beside the 10 MB load window (and, under
      // the address sanitizer, its shadow of an eighth).
      EXPECT_LT(peak, uint64_t{N} * 12 + (uint64_t{16} << 20));
    } else {
      EXPECT_LT(peak, in_order + in_order / 4);
    }
  }
}

// What a hand-made file holds loads whole whatever its indexes: memory
// grows with its records, not with its highest index. Only a record that
// cannot be whole ends the load (here a zero-filled tail), which cuts the
// file there.
TEST_F(FileFlowTest, FarRecordsOfAHandMadeFileLoadWhole) {
  std::string many_far;
  for (uint32_t k = 1; k <= 40; ++k)
    many_far += con_record(k << 26, test_support::numbered("r", k));
  std::string heads;
  for (uint32_t k = 1; k <= 40; ++k) heads += test_support::be32(k << 24) + test_support::be32(0);
  const struct {
    const char* what;
    std::string records;
    std::string kept;  // the records left after the load
    uint32_t last;     // the highest index kept (0 when none)
    int warnings;
  } cases[] = {
      {"many far records", many_far, many_far, 40u << 26, 0},
      {"many far records then a near one", many_far + con_record(1, "near"),
       many_far + con_record(1, "near"), 40u << 26, 0},
      {"one record far past the end", con_record(0xFFFFFFF0u, "far"),
       con_record(0xFFFFFFF0u, "far"), 0xFFFFFFF0u, 0},
      {"a file of only heads", heads, "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(con(), be16(0) + c.records);
    test_support::captured_log log;
    const uint64_t before = resident_bytes();
    auto f = open();
    EXPECT_LT(resident_bytes() - before, uint64_t{64} << 20);
    EXPECT_EQ(read_bytes(con()), be16(0) + c.kept);
    EXPECT_EQ(log.count("WARN ", "file_flow::read_file"), c.warnings);
    EXPECT_EQ(f->size(), 0u);
    for (const auto& [index, body] : test_support::parse_con(be16(0) + c.kept).packages) {
      EXPECT_EQ(get_text(*f, index), body) << index;
    }
    EXPECT_EQ(get_text(*f, c.last + 1), "");
    // The next record follows the last kept one.
    EXPECT_EQ(insert_text(*f, 0, "zero"), 0);
    EXPECT_EQ(read_bytes(con()), be16(0) + c.kept + con_record(0, "zero"));
  }
}

TEST_F(FileFlowTest, EmptyAndNegativePackagesAreRefusedBeforeWriting) {
  auto f = open(false);
  EXPECT_EQ(append_text(*f, "a"), 1u);
  const std::string before = read_bytes(con());
  EXPECT_EQ(thrown_text([&] { f->append("x", 0); }), WRITE_FAILED);
  EXPECT_EQ(thrown_text([&] { f->append("x", -5); }), WRITE_FAILED);
  EXPECT_EQ(thrown_text([&] { f->insert(4, "x", 0); }), WRITE_FAILED);
  EXPECT_EQ(read_bytes(con()), before);
  f.reset();
  f = open();
  EXPECT_EQ(f->size(), 1u);
  EXPECT_EQ(append_text(*f, "b"), 2u);
}

TEST_F(FileFlowTest, PhaseChangeEmptiesFileAndTable) {
  auto f = open(false);
  append_text(*f, "abc");
  append_text(*f, "de");
  f->comm_phase_no(0);  // the current phase: nothing changes
  EXPECT_EQ(f->size(), 2u);
  f->comm_phase_no(0x1234);
  EXPECT_EQ(f->comm_phase_no(), 0x1234);
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(get_text(*f, 0), "");
  EXPECT_EQ(hex(read_bytes(con())), "12 34");
  EXPECT_EQ(append_text(*f, "z"), 1u);
  EXPECT_EQ(hex(read_bytes(con())), "12 34 00 00 00 00 00 00 00 01 7a");
  f.reset();
  f = open();
  EXPECT_EQ(f->comm_phase_no(), 0x1234);
  EXPECT_EQ(get_text(*f, 0), "z");
}

TEST_F(FileFlowTest, ReloadOfHandMadeFiles) {
  const std::string rec0 = con_record(0, "abc");
  const struct {
    const char* what;
    std::string file;
    uint32_t size;
    std::vector<std::string> packages;  // by index, "" for a hole
    std::string kept;                   // the file after the load
    uint16_t phase;
    int warnings;
  } cases[] = {
      {"empty file", "", 0, {}, "\0\0"s, 0, 0},
      {"shorter than the phase", "\x07"s, 0, {}, "\0\0"s, 0, 0},
      {"phase alone", "\x01\x02"s, 0, {}, "\x01\x02"s, 0x0102, 0},
      {"out of order", be16(3) + con_record(2, "two") + con_record(0, "zero") + con_record(1, "one"),
       3, {"zero", "one", "two"}, "", 3, 0},
      {"duplicate index: the later wins",
       be16(0) + con_record(0, "old") + con_record(1, "b") + con_record(0, "new"), 2,
       {"new", "b"}, "", 0, 0},
      {"a hole", be16(0) + con_record(0, "a") + con_record(2, "c"), 1, {"a", "", "c"}, "", 0, 0},
      {"zero-filled tail", be16(0) + rec0 + std::string(37, '\0'), 1, {"abc"}, be16(0) + rec0, 0,
       1},
      {"zero-filled tail shorter than a head", be16(0) + rec0 + std::string(5, '\0'), 1, {"abc"},
       be16(0) + rec0, 0, 1},
      {"a head whose size runs past the file",
       be16(0) + rec0 + test_support::be32(1) + test_support::be32(0x7FFFFFF0u) + "xy", 1, {"abc"},
       be16(0) + rec0, 0, 1},
      {"an index far past the table", be16(0) + rec0 + con_record(0x10000000u, "far") + rec0, 1,
       {"abc"}, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(con(), c.file);
    test_support::captured_log log;
    auto f = open();
    EXPECT_EQ(f->size(), c.size);
    EXPECT_EQ(f->comm_phase_no(), c.phase);
    for (uint32_t i = 0; i < c.packages.size(); ++i) EXPECT_EQ(get_text(*f, i), c.packages[i]);
    const std::string kept = c.kept.empty() ? c.file : c.kept;
    EXPECT_EQ(hex(read_bytes(con())), hex(kept));
    EXPECT_EQ(log.count("WARN ", "file_flow::read_file"), c.warnings);
    // The next package follows the last good record.
    const uint32_t next = c.size;
    const uint32_t appended = append_text(*f, "nx");
    EXPECT_EQ(appended, f->size());
    EXPECT_EQ(f->size(), c.packages.size() > next + 1 ? c.packages.size() : next + 1);
    EXPECT_EQ(hex(read_bytes(con())), hex(kept + con_record(next, "nx")));
  }
}

TEST_F(FileFlowTest, WithoutReuseTheOldFileIsDeleted) {
  write_bytes(con(), be16(9) + con_record(0, "old"));
  auto f = open(false);
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(f->comm_phase_no(), 0);
  EXPECT_EQ(hex(read_bytes(con())), "00 00");
}

// Starting afresh changes no bytes that another name reaches: a hard link
// to the old file (a backup made with hard links) and the target of a
// symbolic link at the name (an archived day) keep theirs. The flow's own
// file starts with the phase alone, under the name itself, and no second
// flow can open the name meanwhile; the old bytes open under their other
// name.
TEST_F(FileFlowTest, AFreshStartKeepsWhatOtherNamesReach) {
  const std::string refused = "open " + con() + " failed";
  const std::string other_name[] = {dir_.path() + "/backup.con", dir_.path() + "/archive/day.con"};
  for (const bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "a symbolic link at the name" : "a hard link to the old file");
    const std::string other = other_name[symbolic];
    const char* other_flow = symbolic ? "archive/day" : "backup";
    {
      file_flow old(dir_.c_str(), symbolic ? other_flow : "f", false);
      for (uint32_t i = 0; i < 3; ++i) append_text(old, test_support::numbered("old", i));
    }
    if (symbolic) {
      ASSERT_EQ(::symlink(other.c_str(), con().c_str()), 0);
    } else {
      ASSERT_EQ(::link(con().c_str(), other.c_str()), 0);
    }
    const std::string before = read_bytes(other);
    ASSERT_TRUE(test_support::con_holds(other, 0, test_support::numbered_packages("old", 3)));

    test_support::captured_log log;
    auto f = open(false);
    EXPECT_EQ(f->size(), 0u);
    EXPECT_EQ(hex(read_bytes(con())), "00 00");
    EXPECT_EQ(append_text(*f, "new0"), 1u);
    EXPECT_EQ(append_text(*f, "new1"), 2u);
    EXPECT_EQ(read_bytes(other), before);
    EXPECT_EQ(hex(read_bytes(con())),
              hex(be16(0) + con_record(0, "new0") + con_record(1, "new1")));
    struct stat st;
    ASSERT_EQ(::lstat(con().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    for (const bool reuse : {true, false}) {
      EXPECT_EQ(thrown_text([&] { file_flow second(dir_.c_str(), "f", reuse); }), refused);
    }
    EXPECT_EQ(read_bytes(other), before);
    {
      file_flow kept(dir_.c_str(), other_flow, true);
      EXPECT_EQ(kept.size(), 3u);
      EXPECT_EQ(get_text(kept, 2), "old2");
    }
    EXPECT_EQ(log.count("ERROR", ""), 2);
    f.reset();
    f = open();
    EXPECT_EQ(f->size(), 2u);
    EXPECT_EQ(get_text(*f, 1), "new1");
    f.reset();
    std::filesystem::remove(con());
    std::filesystem::remove(other);
  }
}

// A symbolic link at the name whose target does not exist: starting afresh
// puts the flow's file under the name and makes nothing where the link
// pointed (a file appearing in an archive folder, or one the link's
// missing folder keeps from being made). The name is then the flow's, as
// with any other fresh start.
TEST_F(FileFlowTest, AFreshStartOverADanglingLinkMakesNothingWhereItPointed) {
  std::filesystem::create_directory(dir_.path() + "/archive");
  const std::string targets[] = {dir_.path() + "/archive/day.con", dir_.path() + "/gone/day.con"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    std::filesystem::remove(con());
    ASSERT_EQ(::symlink(target.c_str(), con().c_str()), 0);
    test_support::captured_log log;
    std::unique_ptr<file_flow> f;
    EXPECT_EQ(thrown_text([&] { f = open(false); }), "(nothing thrown)");
    if (f == nullptr) continue;
    EXPECT_EQ(append_text(*f, "new0"), 1u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    struct stat st;
    ASSERT_EQ(::lstat(con().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(hex(read_bytes(con())), hex(be16(0) + con_record(0, "new0")));
    EXPECT_EQ(thrown_text([&] { file_flow second(dir_.c_str(), "f", true); }),
              "open " + con() + " failed");
  }
}

// Openers racing over a symbolic link at the name that points to nothing,
// some starting afresh (the link gives way to a file of their own) and some
// reloading (they make the link's target): at most one holds the name at
// any moment, and the file it writes is the one the name shows.
TEST_F(FileFlowTest, OpenersRacingOverALinkThatPointsNowhereFindOneOwnerAtATime) {
  constexpr int ROUNDS = 300;
  constexpr int THREADS = 4;
  const std::string target = dir_.path() + "/archive/day.con";
  std::filesystem::create_directory(dir_.path() + "/archive");
  test_support::captured_log log;
  racing_openers openers;
  for (int round = 0; round < ROUNDS; ++round) {
    std::filesystem::remove(con());
    std::filesystem::remove(target);
    ASSERT_EQ(::symlink(target.c_str(), con().c_str()), 0);
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        openers.open(dir_.path(), t % 2 == 0, round * THREADS + t);
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(openers.overlaps.load(), 0);
  EXPECT_EQ(openers.misplaced.load(), 0);
  EXPECT_GE(openers.taken.load(), ROUNDS);
}

// Places where no new file can be put under the name, holding a content
// file that no other name reaches: a folder the flow may not write in (its
// files made beforehand, the folder then locked down), a full disk (a
// restart afresh is how a full day's file gets its space back), and a name
// that is the mount point of that one file (a container's volume of one
// file, over which nothing can be renamed). Starting afresh empties the
// file in place, as it always did: no other name's bytes are at stake. Each
// runs in a child; the mounts in a mount namespace of its own, and they are
// passed over where the system allows no mount.
TEST_F(FileFlowTest, AFreshStartWhereNoNewFileCanBeNamedEmptiesTheFileNoOtherNameReaches) {
  constexpr int NO_MOUNT = 77;
  const bool root = ::geteuid() == 0;
  const auto own_mounts = []() -> bool {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  };
  const struct {
    const char* what;
    std::function<int(const std::string& dir)> before;  // 0, NO_MOUNT or a failure
    std::function<void(const std::string& dir)> after;
  } cases[] = {
      {"a folder it cannot write",
       [&](const std::string& dir) -> int {
         // Root writes in any folder: the child goes on as nobody.
         if (root && (::chown(dir.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
                      ::setuid(65534) != 0)) {
           return 10;
         }
         return 0;
       },
       [](const std::string& dir) { ::chmod(dir.c_str(), 0555); }},
      {"a full disk",
       [&](const std::string& dir) -> int {
         if (!own_mounts() || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
           return NO_MOUNT;
         }
         return 0;
       },
       [](const std::string& dir) {
         // Fills what is left, then gives the filler's room to the file.
         file_flow fill(dir.c_str(), "fill", false);
         const std::string chunk(4096, 'x');
         try {
           for (;;) fill.append(chunk.data(), static_cast<int>(chunk.size()));
         } catch (const std::runtime_error&) {
         }
       }},
      {"a mount point of the one file",
       [&](const std::string&) -> int { return own_mounts() ? 0 : NO_MOUNT; },
       [](const std::string& dir) {
         // The volume's file on the host side, seen through the name only.
         std::filesystem::create_directory(dir + "/host");
         std::filesystem::copy_file(dir + "/f.con", dir + "/host/f.con");
         ::mount((dir + "/host/f.con").c_str(), (dir + "/f.con").c_str(), nullptr, MS_BIND,
                 nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    const auto child = test_support::run_in_child([&]() -> int {
      if (const int rc = c.before(dir_.path()); rc != 0) return rc;
      {
        file_flow old(dir_.c_str(), "f", false);
        for (uint32_t i = 0; i < 3; ++i) append_text(old, test_support::numbered("old", i));
      }
      c.after(dir_.path());
      int rc = 0;
      try {
        file_flow f(dir_.c_str(), "f", false);
        if (f.size() != 0) rc = 1;
        if (append_text(f, "new0") != 1) rc = 2;
        if (hex(read_bytes(con())) != hex(be16(0) + con_record(0, "new0"))) rc = 3;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        rc = 4;
      }
      ::chmod(dir_.c_str(), 0700);
      return rc;
    });
    ASSERT_TRUE(child.exited) << child.err;
    if (child.status == NO_MOUNT) {
      std::printf("[ NOTE ] %s: no mount allowed here, passed over\n", c.what);
      continue;
    }
    EXPECT_EQ(child.status, 0) << child.err;
  }
}

// A fresh start that died between making its new file and naming it left
// that file beside the name: the next flow on the name removes it, and
// nothing else of the folder.
TEST_F(FileFlowTest, AFreshStartThatDiedHalfWayLeavesNothingBehind) {
  const struct {
    const char* name;
    std::string content;
    bool removed;
  } cases[] = {
      {"f.con~contmp~Ab12Cd", be16(0), true},
      {"f.con~contmp~zzzzzz", "", true},
      {"f.con~contmp~Big123", be16(0) + con_record(0, "kept"), false},
      {"f.con~contmp~Ab12C", be16(0), false},
      {"f.con.Ab12Cd", be16(0), false},
      {"g.con~contmp~Ab12Cd", be16(0), false},
  };
  for (const auto& c : cases) write_bytes(dir_.path() + "/" + c.name, c.content);
  for (const bool reuse : {true, false}) {
    auto f = open(reuse);
    for (const auto& c : cases) {
      EXPECT_EQ(std::filesystem::exists(dir_.path() + "/" + c.name), !c.removed) << c.name;
    }
  }
}

// Flows that start afresh or reload on one name, from several threads at
// once: at most one holds the name at any moment, and the file it writes is
// the one the name shows; no opener ever finds the name unlocked between
// the lock of the old file and the new one's.
TEST_F(FileFlowTest, OpenersRacingForTheNameFindOneOwnerAtATime) {
  test_support::captured_log log;
  { auto f = open(false); append_text(*f, "old"); }
  racing_openers openers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 1000; ++k) openers.open(dir_.path(), k % 2 == 0, t * 1000 + k);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(openers.overlaps.load(), 0);
  EXPECT_EQ(openers.misplaced.load(), 0);
  EXPECT_GT(openers.taken.load(), 0);
  // No file made on the way to a fresh start is left beside the name.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(FileFlowTest, FileCutAtEveryByteOfItsLastRecordReloadsToTheWholeOnes) {
  const std::string whole_two = be16(0) + con_record(0, "first") + con_record(1, "second");
  const std::string last = con_record(2, "third!");
  for (size_t cut = 0; cut < last.size(); ++cut) {
    SCOPED_TRACE(test_support::numbered("bytes of the last record kept: ", cut));
    write_bytes(con(), whole_two + last.substr(0, cut));
    test_support::captured_log log;
    auto f = open();
    EXPECT_EQ(f->size(), 2u);
    EXPECT_EQ(get_text(*f, 1), "second");
    EXPECT_EQ(get_text(*f, 2), "");
    EXPECT_EQ(log.count("WARN ", "file_flow::read_file, the last package is incomplete"),
              cut == 0 ? 0 : 1);
    EXPECT_EQ(read_bytes(con()), whole_two);
    EXPECT_EQ(append_text(*f, "again"), 3u);
    EXPECT_EQ(hex(read_bytes(con())), hex(whole_two + con_record(2, "again")));
    f.reset();
    f = open();
    EXPECT_EQ(f->size(), 3u);
    EXPECT_EQ(get_text(*f, 2), "again");
  }
}

TEST_F(FileFlowTest, ReadsShortBuffersAndGrowingScratch) {
  test_support::captured_log log;
  auto f = open(false);
  const std::string big(5000, 'q');
  append_text(*f, "hello");
  append_text(*f, big);
  char small[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(f->get(0, small, 4), 0u);
  EXPECT_EQ(std::string(small, 4), "----");
  EXPECT_EQ(log.count("WARN ", "file_flow::do_get invalid package_size[5], max_len[4], offset[2], "
                               "index[0]"),
            1);
  // A fresh thread's scratch buffer starts at 2048 bytes and grows.
  std::string seen;
  std::thread([&] {
    void* p = nullptr;
    const uint32_t n = f->get(1, &p);
    seen.assign(static_cast<const char*>(p), n);
  }).join();
  EXPECT_EQ(seen, big);

  struct recording_decoder : net::decoder {
    int decode(const char* buf, int len) override {
      got.assign(buf, static_cast<size_t>(len));
      ++calls;
      return len;
    }
    const char* get_buf() const override { return nullptr; }
    int get_len() const override { return 0; }
    std::string got;
    int calls = 0;
  } d;
  EXPECT_EQ(f->get(0, &d), 5u);
  EXPECT_EQ(d.got, "hello");
  EXPECT_EQ(f->get(7, &d), 0u);
  EXPECT_EQ(d.calls, 1);
}

TEST_F(FileFlowTest, OpenFailureThrowsWithTheName) {
  write_bytes(dir_.path() + "/plain", "x");
  const std::string blocked = dir_.path() + "/plain/sub";
  EXPECT_EQ(thrown_text([&] { file_flow f(blocked.c_str(), "f", true); }),
            "open " + blocked + "/f.con failed");
  const std::string long_name(600, 'n');
  EXPECT_EQ(thrown_text([&] { file_flow f(dir_.c_str(), long_name.c_str(), true); })
                .substr(0, 5),
            "open ");
}

// One content file, one flow: a second flow on the name, with or without
// reuse, in this process or another, is refused with an ERROR naming the
// file, before it empties or numbers anything; the first one's packages
// stay and it goes on. Once the first is gone the name opens again.
TEST_F(FileFlowTest, ASecondFlowOnTheFileIsRefused) {
  const std::string refused = "open " + con() + " failed";
  const std::string in_use =
      "file_flow::take_file, file[" + con() + "] is in use by another flow, in this or another "
      "process\n";
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "with reuse" : "without reuse");
    test_support::captured_log log;
    auto first = open(false);
    append_text(*first, "a0");
    append_text(*first, "a1");
    const std::string before = read_bytes(con());
    EXPECT_EQ(thrown_text([&] { file_flow second(dir_.c_str(), "f", reuse); }), refused);
    EXPECT_EQ(log.count("ERROR", in_use), 1);
    // Another process: its own open of the file is refused the same way.
    const auto child = test_support::run_in_child([&] {
      test_support::memory_log child_log;
      if (thrown_text([&] { file_flow second(dir_.c_str(), "f", reuse); }) != refused) return 1;
      return child_log.count("ERROR", in_use) == 1 ? 0 : 2;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0) << child.err;
    EXPECT_EQ(read_bytes(con()), before);
    EXPECT_EQ(append_text(*first, "a2"), 3u);
    first.reset();
    auto again = open();
    EXPECT_EQ(again->size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(get_text(*again, i), test_support::numbered("a", i));
  }
}

TEST_F(FileFlowTest, DumpListsTheTableAtDebug) {
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  test_support::captured_log log;
  auto f = open(false);
  append_text(*f, "abc");
  f->insert(2, "x", 1);
  f->dump();
  const std::string text = log.text();
  EXPECT_NE(text.find("file_flow::dump\n"), std::string::npos);
  EXPECT_NE(text.find("    serial_count_[1]\n"), std::string::npos);
  EXPECT_NE(text.find("    content_file_size_[22]\n"), std::string::npos);
  EXPECT_NE(text.find("    offsets_.size[3], index,offset\n"), std::string::npos);
  for (const char* line : {"[0],[2]\n", "[1],[0]\n", "[2],[13]\n"}) {
    EXPECT_NE(text.find(std::string("        ") + line), std::string::npos) << line;
  }
}

// Runs body in a forked child; the child's exit status.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(FileFlowTest, ShortWriteIsCutBackBeforeThrowing) {
  { auto f = open(false); append_text(*f, "first"); }
  const std::string before = read_bytes(con());
  // The file size limit stops the next record part way; the child checks
  // what the flow does about it.
  const int rc = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    auto f = open();
    rlimit lim{before.size() + 12, before.size() + 12};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
    const std::string big(100, 'b');
    if (thrown_text([&] { append_text(*f, big); }) != WRITE_FAILED) return 2;
    if (read_bytes(con()) != before) return 3;
    if (f->size() != 1) return 4;
    // A record that fits lands right after the last good one.
    if (append_text(*f, "ok") != 2) return 5;
    return read_bytes(con()) == before + con_record(1, "ok") ? 0 : 6;
  });
  EXPECT_EQ(rc, 0);
  auto f = open();
  EXPECT_EQ(f->size(), 2u);
  EXPECT_EQ(get_text(*f, 1), "ok");
}

// Writes refused for 10 s (a file-size limit standing in for a full disk):
// the first failure is logged with its reason, then a reminder every 5 s,
// and the count once a write lands again.
TEST_F(FileFlowTest, RefusedWritesLogTheStartRemindersAndTheCount) {
  const int rc = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    test_support::fake_clock clock;
    test_support::memory_log log;
    auto f = open(false);
    append_text(*f, "first");
    rlimit lim{read_bytes(con()).size(), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
    for (int i = 0; i < 100; ++i) {
      if (thrown_text([&] { append_text(*f, "refused"); }) != WRITE_FAILED) return 2;
      clock.advance(100);
    }
    lim.rlim_cur = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    if (log.count("ERROR", "file_flow::store, write file[") != 2) return 4;
    if (log.count("ERROR", "") != 2) return 5;
    if (log.text().find("failed at offset[15], errno[27-") == std::string::npos) return 6;
    if (log.text().find("still failing, [51] writes failed in a row") == std::string::npos) return 7;
    if (append_text(*f, "ok") != 2 || append_text(*f, "ok2") != 3) return 8;
    if (log.count("WARN ", "file_flow::store, write file[") != 1) return 9;
    return log.text().find("succeeds again after [100] failed writes\n") == std::string::npos ? 10
                                                                                                : 0;
  });
  EXPECT_EQ(rc, 0);
  auto f = open();
  EXPECT_EQ(f->size(), 3u);
  EXPECT_EQ(get_text(*f, 1), "ok");
}

TEST_F(FileFlowTest, KilledWriterLeavesEveryReturnedRecord) {
  // Killed right after construction, after one record, after many.
  for (const int kill_after : {0, 1, 300}) {
    SCOPED_TRACE(test_support::numbered("killed after ", kill_after));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      file_flow f(dir_.c_str(), "f", false);
      for (uint32_t i = 0;; ++i) {
        if (static_cast<int>(i) == kill_after) {
          const char c = 'k';
          if (::write(pipe_fds[1], &c, 1) != 1) ::_exit(1);
        }
        const std::string body = test_support::numbered("package-", i);
        f.append(body.data(), static_cast<int>(body.size()));
      }
    }
    ::close(pipe_fds[1]);
    char c = 0;
    const bool told = ::read(pipe_fds[0], &c, 1) == 1;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(told);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto f = open();
    const uint32_t n = f->size();
    EXPECT_GE(n, static_cast<uint32_t>(kill_after));
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(get_text(*f, i), test_support::numbered("package-", i)) << i;
    }
    EXPECT_EQ(append_text(*f, "after"), n + 1);
    f.reset();
    f = open();
    EXPECT_EQ(get_text(*f, n), "after");
  }
}

}  // namespace
}  // namespace vadro::flowstream
