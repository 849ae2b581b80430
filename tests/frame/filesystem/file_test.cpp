// File wrapper.
#include "frame/filesystem/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using vadro::filesystem::file;

constexpr std::size_t MiB = 1024 * 1024;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 0x12345678u;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vadro_file_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

  // A path of exactly len characters under the test directory, its last
  // component a file name, its directories at most 200 characters each.
  std::string path_of_length(std::size_t len) const {
    std::string p = dir_;
    while (len - p.size() > 201) {
      p += '/';
      p.append(200, 'd');
    }
    p += '/';
    p.append(len - p.size(), 'f');
    return p;
  }

  std::string dir_;
};

// ---------------------------------------------------------------- open, mkdir

TEST_F(FileTest, OpenCreatesMissingParentsOnlyWhenAsked) {
  const mode_t old_mask = ::umask(0);
  const std::string name = path("a/b/c/x.log");
  file f;
  EXPECT_FALSE(f.open(name.c_str(), "a+", false));
  EXPECT_FALSE(f.is_ready());
  EXPECT_FALSE(file::exist(path("a").c_str()));

  EXPECT_TRUE(f.open(name.c_str(), "a+", true));
  EXPECT_TRUE(f.is_ready());
  EXPECT_STREQ(f.name(), name.c_str());
  f.close();
  EXPECT_FALSE(f.is_ready());
  ::umask(old_mask);

  EXPECT_TRUE(file::exist(name.c_str()));
  EXPECT_EQ(mode_of(path("a")), 0755u);
  EXPECT_EQ(mode_of(path("a/b")), 0755u);
  EXPECT_EQ(mode_of(path("a/b/c")), 0755u);
}

// Whatever the mode, no program the application starts inherits the file.
TEST_F(FileTest, OpenedFilesAreCloseOnExec) {
  for (const char* mode : {"a+", "w", "r+b", "wbe", "re"}) {
    SCOPED_TRACE(mode);
    file f;
    ASSERT_TRUE(f.open(path("x").c_str(), mode, false));  // "a+" makes it
    EXPECT_NE(::fcntl(f.fileno(), F_GETFD) & FD_CLOEXEC, 0);
    f.close();
  }
  file f;
  EXPECT_FALSE(f.open(path("x").c_str(), "rrrrrrrrrrrrrrr", false));  // no room for the flag
}

TEST_F(FileTest, ReopenUnderItsOwnName) {
  const std::string name = path("again.txt");
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "w"));
  f.write("abc");
  f.close();
  ASSERT_TRUE(f.open(f.name(), "r"));
  EXPECT_STREQ(f.name(), name.c_str());
  char buf[8];
  EXPECT_EQ(f.read_line(buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "abc");
  f.close();
}

TEST_F(FileTest, OpenCreatesParentsFromTheWholeLongName) {
  // The last '/' lies far beyond the first 256 characters.
  const std::string name = path_of_length(file::max_name_len);
  ASSERT_EQ(name.size(), 511u);
  ASSERT_GT(name.rfind('/'), 256u);
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "w", true));
  EXPECT_EQ(f.write("x"), 1u);
  f.close();
  EXPECT_EQ(read_all(name), "x");
  EXPECT_STREQ(f.name(), name.c_str());
}

TEST_F(FileTest, NamesOf512CharactersOrMoreAreRefused) {
  const std::string ok_name = path("short");
  file f;
  ASSERT_TRUE(f.open(ok_name.c_str(), "w"));
  f.close();

  for (std::size_t len : {512u, 513u, 4000u}) {
    const std::string name = path_of_length(len);
    ASSERT_EQ(name.size(), len);
    EXPECT_FALSE(f.open(name.c_str(), "w", true)) << len;
    EXPECT_STREQ(f.name(), ok_name.c_str()) << "the stored name is kept";
    EXPECT_FALSE(f.is_ready());
    EXPECT_FALSE(file::create(name.c_str()));
    EXPECT_FALSE(file::mkdir(name.c_str()));
    EXPECT_FALSE(file::copy(ok_name.c_str(), name.c_str()));
    EXPECT_FALSE(file::copy(name.c_str(), ok_name.c_str()));
    EXPECT_FALSE(file::exist(name.c_str()));
    EXPECT_TRUE(file::remove(name.c_str()));
  }
  EXPECT_FALSE(f.open(nullptr, "w"));
  EXPECT_FALSE(f.open(ok_name.c_str(), nullptr));
  EXPECT_TRUE(file::exist(ok_name.c_str()));
}

TEST_F(FileTest, MkdirNestedAndRepeated) {
  const mode_t old_mask = ::umask(0);
  const std::string nested = path("a/b/c/");
  EXPECT_TRUE(file::mkdir(nested.c_str()));
  ::umask(old_mask);
  for (const char* rel : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(std::filesystem::is_directory(path(rel))) << rel;
    EXPECT_EQ(mode_of(path(rel)), 0755u) << rel;
  }
  // Again: succeeds, nothing new (a marker inside stays).
  write_all(path("a/b/c/marker"), "m");
  EXPECT_TRUE(file::mkdir(nested.c_str()));
  EXPECT_TRUE(file::mkdir(path("a/b/c").c_str()));
  EXPECT_EQ(read_all(path("a/b/c/marker")), "m");
  // Part of the path already there, doubled slashes skipped.
  EXPECT_TRUE(file::mkdir(path("a//b/d/e").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(path("a/b/d/e")));

  EXPECT_FALSE(file::mkdir("/"));
  EXPECT_FALSE(file::mkdir(""));
  EXPECT_FALSE(file::mkdir(nullptr));
}

TEST_F(FileTest, MkdirRelativePath) {
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  EXPECT_TRUE(file::mkdir("r/s/t"));
  std::filesystem::current_path(old);
  EXPECT_TRUE(std::filesystem::is_directory(path("r/s/t")));
}

TEST_F(FileTest, MkdirBelowARegularFileFailsWithItsLine) {
  write_all(path("plain"), "x");
  const std::string target = path("plain/sub/dir");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(file::mkdir(target.c_str()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "mkdir szpath[" + target + "] failed, errno[20-Not a directory]\n");

  file f;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(f.open((target + "/x").c_str(), "w", true));
  ::testing::internal::GetCapturedStdout();
}

TEST_F(FileTest, CreateExistRemove) {
  const std::string name = path("p/q/new.txt");
  EXPECT_FALSE(file::exist(name.c_str()));
  EXPECT_TRUE(file::create(name.c_str()));
  EXPECT_TRUE(file::exist(name.c_str()));
  EXPECT_EQ(file::size(name.c_str()), 0u);
  EXPECT_TRUE(file::exist(path("p").c_str()));  // directories count too

  EXPECT_TRUE(file::remove(name.c_str()));
  EXPECT_FALSE(file::exist(name.c_str()));
  EXPECT_TRUE(file::remove(name.c_str()));  // missing: still true
  EXPECT_TRUE(file::remove(path("never/there").c_str()));
}

TEST_F(FileTest, SizeOfMissingFileIsZeroWithItsLine) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(file::size(path("missing").c_str()), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "code[2], msg[No such file or directory]\n");
}

// --------------------------------------------------------------------- copy

class FileCopyTest : public FileTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FileCopyTest, CopyIsByteIdentical) {
  const std::size_t size = GetParam();
  const std::string src = path("src.bin");
  const std::string dst = path("out/deeper/dst.bin");  // parents created
  const std::string data = pattern(size);
  write_all(src, data);
  ASSERT_TRUE(file::copy(src.c_str(), dst.c_str()));
  EXPECT_EQ(file::size(dst.c_str()), size);
  EXPECT_TRUE(read_all(dst) == data) << "content differs for size " << size;

  // Copying over an existing, longer destination replaces it entirely.
  write_all(dst, pattern(size + 100));
  ASSERT_TRUE(file::copy(src.c_str(), dst.c_str()));
  EXPECT_TRUE(read_all(dst) == data) << "content differs for size " << size;
}

INSTANTIATE_TEST_SUITE_P(BlockBoundaries, FileCopyTest,
                         ::testing::Values(0, 1, MiB - 1, MiB, MiB + 1, 3 * MiB + 17));

TEST_F(FileTest, CopyFromMissingSourceCreatesNothing) {
  const std::string dst = path("newdir/dst");
  EXPECT_FALSE(file::copy(path("missing").c_str(), dst.c_str()));
  EXPECT_FALSE(file::exist(dst.c_str()));
  EXPECT_FALSE(file::exist(path("newdir").c_str()));
}

TEST_F(FileTest, CopyOntoItselfFailsAndKeepsTheFile) {
  const std::string src = path("self");
  write_all(src, "precious");
  EXPECT_FALSE(file::copy(src.c_str(), src.c_str()));
  EXPECT_EQ(read_all(src), "precious");
}

TEST_F(FileTest, CopyToUnopenableDestinationFails) {
  const std::string src = path("src");
  write_all(src, "abc");
  std::filesystem::create_directory(path("adir"));
  EXPECT_FALSE(file::copy(src.c_str(), path("adir").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(path("adir")));  // not removed
}

// Runs copy in a child process whose file size limit is limit bytes (SIGXFSZ
// ignored, so writes past it fail with EFBIG) and reports through the exit
// status: 0 copy failed and dst is gone, 1 copy succeeded, 2 dst left behind,
// 3 the limit could not be set.
int copy_under_size_limit(const std::string& src, const std::string& dst, rlim_t limit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(3);
    const bool ok = file::copy(src.c_str(), dst.c_str());
    if (ok) ::_exit(1);
    ::_exit(::access(dst.c_str(), F_OK) == 0 ? 2 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (!WIFEXITED(status)) return 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WEXITSTATUS(status);
}

TEST_F(FileTest, ShortWriteMakesCopyFailAndRemovesTheDestination) {
  const std::string src = path("big.bin");
  const std::string dst = path("copy/big.bin");
  write_all(src, pattern(3 * MiB + 17));
  // A 1 MiB block written straight through stdio comes back short.
  EXPECT_EQ(copy_under_size_limit(src, dst, 64 * 1024), 0);
  EXPECT_FALSE(file::exist(dst.c_str()));
}

TEST_F(FileTest, FailedFlushMakesCopyFailAndRemovesTheDestination) {
  const std::string src = path("small.bin");
  const std::string dst = path("small.copy");
  write_all(src, pattern(3000));
  // 3000 bytes sit in the stdio buffer; only the final flush meets the limit.
  EXPECT_EQ(copy_under_size_limit(src, dst, 1000), 0);
  EXPECT_FALSE(file::exist(dst.c_str()));
  // The same copy within the limit succeeds.
  EXPECT_EQ(copy_under_size_limit(src, dst, 4000), 1);
  EXPECT_EQ(read_all(dst), read_all(src));
}

// ------------------------------------------------------- operations on a file

TEST_F(FileTest, OperationsWithoutStreamThrowTheirTexts) {
  file f;
  char buf[16];
  const auto expect_text = [](auto&& op, const char* text) {
    try {
      op();
      ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expect_text([&] { f.write("abc", 3); }, "write, file havn't be opened");
  expect_text([&] { f.write("abc"); }, "write, file havn't be opened");
  expect_text([&] { f.append("abc", 3); }, "append, file havn't be opened");
  expect_text([&] { f.write_format("%d", 1); }, "write_format, file havn't be opened");
  expect_text([&] { f.flush(); }, "flush, file havn't be opened");
  expect_text([&] { f.read(buf, sizeof buf); }, "read, file havn't be opened");
  expect_text([&] { f.read(buf, sizeof buf, 3); }, "read, file havn't be opened");
  expect_text([&] { f.clear(); }, "clear, file havn't be opened");
  EXPECT_FALSE(f.is_ready());
  EXPECT_STREQ(f.name(), "");

  // The others answer without a stream.
  EXPECT_EQ(f.read_line(buf, sizeof buf), 0u);
  EXPECT_FALSE(f.truncate(0));
  EXPECT_EQ(f.getpos(), 0u);
  EXPECT_EQ(f.fileno(), -1);
  EXPECT_FALSE(f.is_end());
  EXPECT_FALSE(f.is_error());
  f.close();  // nothing to close
}

TEST_F(FileTest, SetposFailureThrowsItsText) {
  const std::string name = path("pos");
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "w+"));
  try {
    f.setpos(UINT64_MAX);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "file::setpos, file[" + name + "] fsetpos failed, pos[18446744073709551615]");
  }
  f.close();
}

TEST_F(FileTest, WriteReadAppendAndPositions) {
  const std::string name = path("rw.txt");
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "w+"));
  EXPECT_EQ(f.write("hello", 5), 5u);
  EXPECT_EQ(f.write(" world"), 6u);
  EXPECT_EQ(f.write("", 0), 0u);
  EXPECT_EQ(f.write_format("[%d:%s]", 42, "x"), 6u);
  EXPECT_EQ(f.getpos(), 17u);
  f.flush();
  EXPECT_EQ(f.size(), 17u);

  char buf[32] = {};
  EXPECT_EQ(f.read(buf, 5, 6), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.getpos(), 11u);
  f.setpos(0);
  EXPECT_EQ(f.append("!", 1), 1u);  // goes to the end whatever the position
  f.flush();
  EXPECT_EQ(read_all(name), "hello world[42:x]!");

  f.setpos(0);
  EXPECT_EQ(f.read(buf, sizeof buf), 18u);
  EXPECT_TRUE(f.is_end());
  EXPECT_FALSE(f.is_error());
  EXPECT_EQ(f.fileno(), ::fileno(f.get()));
  f.advise(0, 0, POSIX_FADV_SEQUENTIAL);
  f.close();
}

TEST_F(FileTest, ClearFlushesBeforeTruncating) {
  const std::string name = path("clear.txt");
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "w+"));
  f.write("hello");  // still in the stdio buffer
  f.clear();
  EXPECT_EQ(f.getpos(), 0u);
  EXPECT_EQ(file::size(name.c_str()), 0u);
  f.write("ab");
  f.close();
  EXPECT_EQ(read_all(name), "ab");
}

TEST_F(FileTest, TruncateFlushesFirstAndRewinds) {
  const std::string name = path("trunc.txt");
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "w+"));
  f.write("hello world");  // still buffered
  EXPECT_TRUE(f.truncate(2));
  EXPECT_EQ(f.getpos(), 0u);
  EXPECT_EQ(file::size(name.c_str()), 2u);
  EXPECT_EQ(read_all(name), "he");

  EXPECT_TRUE(f.truncate(10));  // extends with zero bytes
  f.close();
  EXPECT_EQ(read_all(name), std::string("he\0\0\0\0\0\0\0\0", 10));

  file ro;
  ASSERT_TRUE(ro.open(name.c_str(), "r"));
  EXPECT_FALSE(ro.truncate(1));  // a read-only descriptor cannot be cut
  ro.close();
}

TEST_F(FileTest, ReadLine) {
  const std::string name = path("lines.txt");
  write_all(name, "first\nsecond line\n\nwin\r\nlast");
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "r"));
  char buf[64];
  struct Step {
    std::uint32_t max_len;
    std::uint32_t expected_len;
    const char* expected;
  };
  const Step steps[] = {
      {64, 5, "first"},        // newline removed
      {5, 4, "seco"},          // at most max_len - 1 characters
      {64, 7, "nd line"},      // the rest of that line
      {64, 0, ""},             // an empty line
      {64, 4, "win\r"},        // only one trailing newline removed
      {64, 4, "last"},         // the last line without a newline: whole
      {64, 0, ""},             // end of file
  };
  for (const Step& s : steps) {
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(f.read_line(buf, s.max_len), s.expected_len) << s.expected;
    EXPECT_STREQ(buf, s.expected);
  }
  EXPECT_EQ(f.read_line(buf, 0), 0u);
  f.close();
  EXPECT_EQ(f.read_line(buf, sizeof buf), 0u);  // no stream: 0, no exception
}

TEST_F(FileTest, ReadLineWithRoomForTheTerminatorOnly) {
  const std::string name = path("one.txt");
  write_all(name, "abc\n");
  file f;
  ASSERT_TRUE(f.open(name.c_str(), "r"));
  char buf[1] = {'#'};
  EXPECT_EQ(f.read_line(buf, 1), 0u);
  EXPECT_EQ(buf[0], '\0');
  f.close();
}

TEST_F(FileTest, DestructorLeavesTheStreamOpen) {
  const std::string name = path("kept.log");
  std::FILE* stream = nullptr;
  {
    file f;
    ASSERT_TRUE(f.open(name.c_str(), "a+", true));
    stream = f.get();
  }
  ASSERT_NE(stream, nullptr);
  EXPECT_GT(std::fputs("still usable\n", stream), 0);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(read_all(name), "still usable\n");
}

}  // namespace
