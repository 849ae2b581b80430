// test-labels: concurrency
#include "frame/flowstream/id_file.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vadro::flowstream {
namespace {

namespace fs = std::filesystem;

class IdFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vadro_id_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

// The holder replaces the file it locks on every write; an opener that got
// the replaced file must not take its lock for the file's.
TEST_F(IdFileTest, LockFollowsTheFileAcrossRewrites) {
  id_file holder;
  ASSERT_TRUE(holder.init(dir_.c_str(), "seq"));
  ASSERT_EQ(holder.open(true), 0);
  ASSERT_EQ(holder.write(0), 0);

  std::atomic<bool> done{false};
  std::atomic<int> failed_writes{0};
  std::thread writer([&] {
    for (uint32_t i = 1; i <= 600; ++i) {
      if (holder.write(i) != 0) ++failed_writes;
    }
    done = true;
  });
  int tries = 0;
  int taken = 0;
  while (!done.load()) {
    id_file other;
    ASSERT_TRUE(other.init(dir_.c_str(), "seq"));
    const int rc = other.open(false);
    ++tries;
    if (rc != id_file::IN_USE) ++taken;
  }
  writer.join();
  EXPECT_EQ(failed_writes.load(), 0);
  EXPECT_EQ(taken, 0) << "of " << tries << " opens";
  EXPECT_GT(tries, 10);

  holder.close();
  id_file after;
  ASSERT_TRUE(after.init(dir_.c_str(), "seq"));
  ASSERT_EQ(after.open(false), 0);
  uint32_t value = 0;
  std::string shown;
  EXPECT_TRUE(after.read(value, shown));
  EXPECT_EQ(value, 600u);
}

// Temporary files a writer left when it died are removed by the next
// holder; files of other names in the folder are not.
TEST_F(IdFileTest, NextHolderRemovesLeftTemporaryFiles) {
  for (const char* n : {"seq.id.Ab12Cd", "seq.id.zzzzzz", "seq.id.short", "seq.id.toolong7",
                        "other.id.Ab12Cd", "seq.id"}) {
    std::ofstream(dir_ + "/" + n) << "1";
  }
  id_file f;
  ASSERT_TRUE(f.init(dir_.c_str(), "seq"));
  ASSERT_EQ(f.open(false), 0);
  std::string names;
  for (const auto& e : fs::directory_iterator(dir_)) names += e.path().filename().string() + " ";
  for (const char* gone : {"seq.id.Ab12Cd ", "seq.id.zzzzzz "}) {
    EXPECT_EQ(names.find(gone), std::string::npos) << names;
  }
  for (const char* kept : {"seq.id.short ", "seq.id.toolong7 ", "other.id.Ab12Cd ", "seq.id "}) {
    EXPECT_NE(names.find(kept), std::string::npos) << names;
  }
}

}  // namespace
}  // namespace vadro::flowstream
