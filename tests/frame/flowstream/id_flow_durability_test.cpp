// test-link-options: -Wl,--wrap=fdatasync -Wl,--wrap=fsync -Wl,--wrap=rename
// What reaches the disk and in which order: every text an id flow writes is
// synced before it is renamed over the id file, the temporary file is a
// unique one of the same folder, and the destruction syncs the folder after
// the last rename. The calls are routed through the wrappers below, which
// note them and then make them.
#include "frame/flowstream/id_flow.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/event/thread/io_service_thread.h"

namespace {

struct call {
  std::string what;  // "fdatasync", "fsync" or "rename"
  ino_t inode = 0;   // of the descriptor, or of rename's source
  bool directory = false;
  std::string from, to;
};
std::vector<call> calls;  // the test thread alone makes them

ino_t inode_of_fd(int fd, bool* directory) {
  struct stat st {};
  ::fstat(fd, &st);
  *directory = S_ISDIR(st.st_mode);
  return st.st_ino;
}

}  // namespace

extern "C" int __real_fdatasync(int fd);
extern "C" int __wrap_fdatasync(int fd) {
  call c;
  c.what = "fdatasync";
  c.inode = inode_of_fd(fd, &c.directory);
  calls.push_back(c);
  return __real_fdatasync(fd);
}
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  call c;
  c.what = "fsync";
  c.inode = inode_of_fd(fd, &c.directory);
  calls.push_back(c);
  return __real_fsync(fd);
}
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  call c;
  c.what = "rename";
  struct stat st {};
  ::stat(from, &st);
  c.inode = st.st_ino;
  c.from = from;
  c.to = to;
  calls.push_back(c);
  return __real_rename(from, to);
}

namespace vadro::flowstream {
namespace {

namespace fs = std::filesystem;

TEST(IdFlowDurability, EachTextIsSyncedBeforeItsRenameAndTheFolderLast) {
  std::string tmpl = (fs::temp_directory_path() / "vadro_id_durable_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  const std::string id = dir + "/seq.id";
  event::io_service_thread thread;  // never started: only construction and destruction write
  calls.clear();
  {
    id_flow f(dir.c_str(), "seq", &thread);
    f.append(uint32_t{42});
  }
  const std::vector<call> seen = calls;
  fs::remove_all(dir);

  int renames = 0;
  std::string temps;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].what != "rename") continue;
    ++renames;
    SCOPED_TRACE(seen[i].from);
    EXPECT_EQ(seen[i].to, id);
    EXPECT_EQ(fs::path(seen[i].from).parent_path(), fs::path(id).parent_path());
    EXPECT_NE(seen[i].from, id + ".tmp");  // unique, not a name another writer shares
    EXPECT_EQ(temps.find(seen[i].from), std::string::npos) << "a temporary name came twice";
    temps += seen[i].from + " ";
    // The same file was synced before it was named.
    bool synced = false;
    for (std::size_t j = 0; j < i; ++j) {
      if (seen[j].what == "fdatasync" && seen[j].inode == seen[i].inode) synced = true;
    }
    EXPECT_TRUE(synced);
  }
  EXPECT_EQ(renames, 2);  // the write at construction and the last one
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().what, "fsync");
  EXPECT_TRUE(seen.back().directory);
}

}  // namespace
}  // namespace vadro::flowstream
