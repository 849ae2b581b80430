// test-labels: concurrency
#include "frame/flowstream/id_file.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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
// holder. Nothing else is: not files of other names, not directories or
// larger files under a temporary's name, and not names of the form earlier
// versions gave their temporaries ("seq.id." and six characters), which a
// user's "seq.id.backup" shares.
TEST_F(IdFileTest, NextHolderRemovesLeftTemporaryFilesOnly) {
  const std::string big(100, '7');
  const struct {
    const char* name;
    std::string content;
    bool removed;
  } cases[] = {
      {"seq.id~idtmp~Ab12Cd", "1", true},
      {"seq.id~idtmp~zzzzzz", "", true},  // died before its write
      {"seq.id~idtmp~000000", "4294967295", true},
      {"seq.id.Ab12Cd", "1", false},
      {"seq.id.backup", "12345", false},
      {"seq.id.short", "1", false},
      {"seq.id.toolong7", "1", false},
      {"seq.id~idtmp~Ab12C", "1", false},
      {"seq.id~idtmp~Ab12Cd7", "1", false},
      {"seq.id~idtmp~Ab-2Cd", "1", false},
      {"seq.id~idtmp~Big123", big, false},
      {"xseq.id~idtmp~Ab12Cd", "1", false},
      {"other.id~idtmp~Ab12Cd", "1", false},
      {"other.id.Ab12Cd", "1", false},
  };
  for (const auto& c : cases) std::ofstream(dir_ + "/" + c.name) << c.content;
  fs::create_directory(dir_ + "/seq.id~idtmp~Dir123");
  id_file f;
  ASSERT_TRUE(f.init(dir_.c_str(), "seq"));
  ASSERT_EQ(f.open(false), 0);
  for (const auto& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    EXPECT_EQ(fs::exists(path), !c.removed) << c.name;
    if (!c.removed) {
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_ + "/seq.id~idtmp~Dir123"));
  EXPECT_TRUE(fs::exists(dir_ + "/seq.id"));
}

}  // namespace
}  // namespace vadro::flowstream
