// test-labels: concurrency
#include "frame/flowstream/id_flow.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/id_file.h"
#include "frame/net/decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_clock.h"

namespace vadro::flowstream {

struct id_flow_test_access {
  static void wait_written(id_flow& f) { f.wait_written(); }
};

namespace {

namespace fs = std::filesystem;
using event::io_service_thread;

constexpr const char* MISSING = "(missing)";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return MISSING;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Files of dir other than id files: temporary files a write left behind.
std::string leftovers(const std::string& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".id" && !e.is_directory()) out += e.path().filename().string() + " ";
  }
  return out;
}

std::string thrown_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

template <class Pred>
bool wait_for(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class IdFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vadro_id_flow_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string id_path() const { return dir_ + "/seq.id"; }

  std::string dir_;
};

// What a new flow starts from, for files written by an earlier run or by
// hand: leading white space is skipped and reading stops at the first
// byte that is no digit. A sign, no digit at all or more than 32 bits
// starts from 0, the direction that replays data instead of skipping it,
// and says so naming the file and what it held. Either way the file is
// rewritten at once as the bare digits.
TEST_F(IdFlowTest, ReadsTheNumberAtTheStartOfTheFile) {
  const std::string cut_run = std::string(31, '0') + "42";  // 33 bytes, then more
  const struct {
    const char* what;
    bool exists;
    std::string before;
    uint32_t count;
    std::string warned;  // what the WARNING shows; empty: no WARNING
  } cases[] = {
      {"no file, missing directories made", false, "", 0, ""},
      {"empty file", true, "", 0, ""},
      {"digits", true, "12345", 12345, ""},
      {"one digit", true, "7", 7, ""},
      {"written by echo", true, "12345\n", 12345, ""},
      {"every kind of white space", true, " \t\n\v\f\r99\r\n", 99, ""},
      {"leading zeros", true, "0042", 42, ""},
      {"largest", true, "4294967295", 4294967295u, ""},
      // The number at the start is taken; what follows it is named.
      {"digits, a blank, then words", true, "12 junk", 12, "12 junk"},
      {"blanks, digits, then letters", true, "  42abc", 42, "  42abc"},
      {"largest, then a blank and more", true, "4294967295 4294967296", 4294967295u,
       "4294967295 4294967296"},
      {"digits then a zero byte", true, std::string("9990000\0" "0", 9), 9990000,
       "9990000\\x000"},
      {"digits then a sign", true, "42-1", 42, "42-1"},
      {"digits then a backslash", true, "1\\2", 1, "1\\x5c2"},
      {"a number ending within the bytes read", true, std::string(30, ' ') + "42x" + "more", 42,
       std::string(30, ' ') + "42..."},
      {"minus one", true, "-1", 0, "-1"},
      {"plus sign", true, "+17", 0, "+17"},
      {"blanks then a sign", true, "  -5", 0, "  -5"},
      {"letters alone", true, "abc", 0, "abc"},
      {"blanks alone", true, "   ", 0, "   "},
      {"line end alone", true, "\n", 0, "\\x0a"},
      {"zero byte alone", true, std::string(1, '\0'), 0, "\\x00"},
      {"binary", true, "\xff\x01" "7", 0, "\\xff\\x017"},
      {"backslash first", true, "\\12", 0, "\\x5c12"},
      {"one past the largest", true, "4294967296", 0, "4294967296"},
      {"eleven digits", true, "99900000001", 0, "99900000001"},
      {"more than the bytes read", true, std::string(40, '9'),
       0, std::string(32, '9') + "..."},
      // Only 33 bytes are read: a run of digits to their end may go on.
      {"digits running past the bytes read", true, cut_run + "7", 0,
       cut_run.substr(0, 32) + "..."},
  };
  io_service_thread thread;  // never started: nothing here needs the loop
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = dir_ + "/case" + std::to_string(n++) + (c.exists ? "" : "/a/b");
    const std::string path = dir + "/seq.id";
    if (c.exists) {
      fs::create_directories(dir);
      write_file(path, c.before);
    }
    const std::string after = std::to_string(c.count);
    test_support::captured_log log;
    {
      id_flow f(dir.c_str(), "seq", &thread);
      EXPECT_EQ(f.count(), c.count);
      EXPECT_EQ(f.size(), c.count);
      EXPECT_EQ(read_file(path), after);
      EXPECT_EQ(leftovers(dir), "");
    }
    EXPECT_EQ(read_file(path), after);  // the last write holds the same number
    const std::string warning =
        "id_flow::id_flow, file[" + path + "] holds [" + c.warned + "], " +
        (c.count == 0 ? std::string("not an unsigned 32-bit number: starting from 0\n")
                      : "more than an unsigned 32-bit number: starting from " + after +
                            ", the number at its start\n");
    if (c.warned.empty()) {
      EXPECT_EQ(log.text().find(" WARN "), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.count("WARN ", warning), 1) << log.text();
    }
  }
}

// An empty flow path is the current folder, never the root.
TEST_F(IdFlowTest, EmptyDirectoryIsTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  io_service_thread thread;
  {
    id_flow f("", "seq", &thread);
    f.append(uint32_t{31});
  }
  fs::current_path(before);
  EXPECT_EQ(read_file(id_path()), "31");
  EXPECT_EQ(leftovers(dir_), "");
}

TEST_F(IdFlowTest, FileKeepsTheModeItWasMadeWith) {
  write_file(id_path(), "5");
  fs::permissions(id_path(), fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
  io_service_thread thread;
  { id_flow f(dir_.c_str(), "seq", &thread); }
  EXPECT_EQ(fs::status(id_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(IdFlowTest, AppendKeepsTheLargestAndPlainAppendCounts) {
  io_service_thread thread;
  auto* f = new id_flow(dir_.c_str(), "seq", &thread);
  flow* as_flow = f;
  const struct {
    const char* op;
    uint32_t arg;
    uint32_t result;
  } steps[] = {
      {"index", 5, 5},
      {"index", 3, 5},
      {"index", 5, 5},
      {"index", 0, 5},
      {"index", 6, 6},
      {"next", 0, 7},
      {"index", 4294967295u, 4294967295u},
      {"next", 0, 0},  // wraps
      {"index", 3, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + std::to_string(s.arg));
    const uint32_t got = std::string(s.op) == "next" ? f->append() : as_flow->append(s.arg);
    EXPECT_EQ(got, s.result);
    EXPECT_EQ(as_flow->count(), s.result);
    EXPECT_EQ(as_flow->size(), s.result);
  }
  delete as_flow;
  EXPECT_EQ(read_file(id_path()), "3");
}

// reset lowers the number where append(uint32_t) never would; appends go
// on from it and the last write keeps it.
TEST_F(IdFlowTest, ResetSetsTheNumberAlsoBelowTheOneKept) {
  write_file(id_path(), "4294967295");
  io_service_thread thread;
  {
    id_flow f(dir_.c_str(), "seq", &thread);
    ASSERT_EQ(f.count(), 4294967295u);
    f.reset(0);
    EXPECT_EQ(f.count(), 0u);
    EXPECT_EQ(f.append(uint32_t{7}), 7u);
    f.reset(3);
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(f.append(), 4u);
  }
  EXPECT_EQ(read_file(id_path()), "4");
  EXPECT_EQ(leftovers(dir_), "");
}

TEST_F(IdFlowTest, StoresNoPackagesAndKeepsTheDefaults) {
  struct counting_decoder : net::decoder {
    int decode(const char*, int len) override {
      ++calls;
      return len;
    }
    const char* get_buf() const override { return nullptr; }
    int get_len() const override { return 0; }
    int calls = 0;
  } decoder;
  io_service_thread thread;
  id_flow kind(dir_.c_str(), "seq", &thread);
  flow* f = &kind;
  f->append(uint32_t{9});
  char buf[8] = {};
  void* where = buf;
  EXPECT_EQ(f->append(buf, 4), 0u);
  EXPECT_EQ(f->insert(10, buf, 4), -1);
  EXPECT_EQ(f->get(0, buf, sizeof buf), 0u);
  EXPECT_EQ(f->get(0, &where), 0u);
  EXPECT_EQ(where, static_cast<void*>(buf));
  EXPECT_EQ(f->get(0, &decoder), 0u);
  EXPECT_EQ(decoder.calls, 0);
  f->comm_phase_no(7);
  EXPECT_EQ(f->comm_phase_no(), 0);
  uint32_t begin = 1, end = 2;
  EXPECT_FALSE(f->get_lost_index(begin, end));
  EXPECT_EQ(begin, 1u);
  EXPECT_EQ(end, 2u);
  EXPECT_EQ(f->detach_flow(), nullptr);
  EXPECT_EQ(f->get_index(0), 0u);
  EXPECT_EQ(f->count(), 9u);  // none of it touched the number
}

// Each refusal names the path, the cause (the system's text) and what to
// do. The causes hold for root too: a name on the way that is a file, a
// folder where the id file goes, and folders the kernel's own file systems
// refuse (the test asks the system itself for their error).
TEST_F(IdFlowTest, ConstructionRefusals) {
  std::ofstream(dir_ + "/plain") << "x";
  fs::create_directories(dir_ + "/busy/seq.id");
  std::ofstream(dir_ + "/busy/seq.id/inside") << "x";
  const std::string failed = "id_flow::id_flow open id file failed: ";
  // What the system says to making the folder or the file.
  const auto mkdir_error = [](const char* folder) {
    return ::mkdir(folder, 0755) == 0 ? std::string("(made)") : std::strerror(errno);
  };
  const auto create_error = [](const char* file) {
    const int fd = ::open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? std::string("(made)") : std::strerror(errno);
  };
  const std::string sys_folder = "/sys/vadro_id_flow_test";
  const std::string sys_cause = mkdir_error(sys_folder.c_str());
  const std::string sys_advice = sys_cause == std::strerror(EPERM) ||
                                         sys_cause == std::strerror(EACCES) ||
                                         sys_cause == std::strerror(EROFS)
                                     ? "use a flow folder this user may write to"
                                     : "use another flow folder";
  const std::string proc_cause = create_error("/proc/seq.id");
  const struct {
    const char* what;
    const char* dir;  // under dir_ unless it starts with '/'
    const char* name;
    std::string error;
    std::string logged;  // the ERROR line's name, empty when none
  } cases[] = {
      {"parent is a regular file", "plain/sub", "seq",
       failed + "cannot make '" + dir_ + "/plain/sub/seq.id': '" + dir_ +
           "/plain' is a file, not a folder (Not a directory); use a flow folder whose path "
           "names folders only",
       dir_ + "/plain/sub/seq.id"},
      {"null directory", nullptr, "seq", failed + "no flow folder or no name given", "/seq.id"},
      {"null name", "d", nullptr, failed + "no flow folder or no name given", dir_ + "/d/.id"},
      {"id file is a directory", "busy", "seq",
       failed + "'" + dir_ + "/busy/seq.id' is a folder, not an id file (Is a directory): " +
           "remove or rename it, or use another flow folder",
       dir_ + "/busy/seq.id"},
      {"a folder the system will not make", "/sys/vadro_id_flow_test", "seq",
       failed + "cannot make or open '/sys/vadro_id_flow_test/seq.id': " + sys_cause + "; " +
           sys_advice,
       "/sys/vadro_id_flow_test/seq.id"},
      {"a file the system will not make", "/proc", "seq",
       failed + "cannot make or open '/proc/seq.id': " + proc_cause + "; use another flow folder",
       "/proc/seq.id"},
  };
  ASSERT_NE(sys_cause, "(made)");
  ASSERT_NE(proc_cause, "(made)");
  io_service_thread thread;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = c.dir == nullptr ? "" : c.dir[0] == '/' ? c.dir : dir_ + "/" + c.dir;
    test_support::captured_log log;
    EXPECT_EQ(thrown_text([&] { id_flow f(c.dir ? dir.c_str() : nullptr, c.name, &thread); }),
              c.error);
    EXPECT_EQ(log.count("ERROR", "id_flow::id_flow, open file[" + c.logged + "]\n"), 1)
        << log.text();
  }
}

// An id file reached through a link is opened under its folder's lock.
// Held by another past the wait (a slow opener, or a forked child that
// keeps it), the open is refused as a temporary refusal, and says what to
// do; once the lock is free the same flow opens.
TEST_F(IdFlowTest, FolderLockHeldPastTheWaitIsATemporaryRefusal) {
  write_file(dir_ + "/target.id", "7");
  ASSERT_EQ(::symlink("target.id", id_path().c_str()), 0);
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
  io_service_thread thread;
  {
    test_support::captured_log log;
    EXPECT_EQ(thrown_text([&] { id_flow f(dir_.c_str(), "seq", &thread); }),
              "id_flow::id_flow open id file failed: cannot open '" + id_path() +
                  "' now: another opener holds the lock of its folder (" +
                  std::strerror(EWOULDBLOCK) +
                  "); the refusal is temporary: try again, or, if a process forked without "
                  "exec keeps the lock, end that process");
    EXPECT_EQ(log.count("ERROR", "id_flow::id_flow, open file[" + id_path() + "]\n"), 1)
        << log.text();
  }
  ::close(folder);
  id_flow again(dir_.c_str(), "seq", &thread);
  EXPECT_EQ(again.append(), 8u);
}

// A second flow on the file of a living one is refused, whichever process
// it is in; once the first is gone the file is free again.
TEST_F(IdFlowTest, SecondFlowOnTheSameFileIsRefused) {
  io_service_thread thread;
  const auto refused = [](const std::string& path) {
    return "id_flow::id_flow open id file failed: '" + path +
           "' is in use by another id flow, in this or another process (another API object on "
           "the same flow folder?); end that one first or use another flow folder";
  };
  const std::string in_use =
      "id_flow::id_flow, file[" + id_path() + "] is in use by another id flow, in this or another "
      "process\n";
  {
    id_flow first(dir_.c_str(), "seq", &thread);
    first.append(uint32_t{1000000});
    {
      test_support::captured_log log;
      EXPECT_EQ(thrown_text([&] { id_flow second(dir_.c_str(), "seq", &thread); }),
                refused(id_path()));
      EXPECT_EQ(log.count("ERROR", in_use), 1) << log.text();
    }
    // The same file named another way.
    EXPECT_EQ(thrown_text([&] { id_flow second((dir_ + "/./").c_str(), "seq", &thread); }),
              refused(dir_ + "/.//seq.id"));

    // A forked child, which shares the first flow's descriptors, and a
    // program it starts are refused as well. The child only tries the lock:
    // the flow's writer thread may hold an allocator's lock at the fork, so
    // the child keeps to calls that allocate nothing.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      id_file second;
      const int rc = second.init(dir_.c_str(), "seq") ? second.open(false) : -2;
      ::_exit(rc == id_file::IN_USE ? 1 : rc == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the child took the file";

    // flock from the util-linux tools, run as a program of its own.
    const std::string cmd = "flock -n -E 7 " + id_path() + " true";
    const int rc = std::system(cmd.c_str());
    if (rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) != 127) {
      EXPECT_EQ(WEXITSTATUS(rc), 7) << "another process could lock the id file";
    }
  }
  EXPECT_EQ(read_file(id_path()), "1000000");  // nothing of the refused ones
  id_flow again(dir_.c_str(), "seq", &thread);
  EXPECT_EQ(again.count(), 1000000u);
}

// Builds a directory under base whose "dir/seq.id" is exactly total
// characters long, in pieces short enough for any file system.
std::string dir_for_total(const std::string& base, std::size_t total) {
  std::string dir = base;
  const std::size_t want = total - std::string("/seq.id").size();
  while (dir.size() < want) {
    const std::size_t room = want - dir.size() - 1;  // after the next '/'
    // Never leave a single character for a last piece of zero length.
    const std::size_t piece = room > 200 ? (room - 200 < 2 ? 100 : 200) : room;
    dir += '/';
    dir.append(piece, 'd');
  }
  return dir;
}

TEST_F(IdFlowTest, NameOfMoreThan511CharactersIsRefusedNotCut) {
  io_service_thread thread;
  const std::string fits = dir_for_total(dir_ + "/fits", 511);
  ASSERT_EQ((fits + "/seq.id").size(), 511u);
  {
    id_flow f(fits.c_str(), "seq", &thread);
    f.append(uint32_t{8});
  }
  EXPECT_EQ(read_file(fits + "/seq.id"), "8");

  const std::string over = dir_for_total(dir_ + "/over", 512);
  const std::string full = over + "/seq.id";
  ASSERT_EQ(full.size(), 512u);
  test_support::captured_log log;
  EXPECT_EQ(thrown_text([&] { id_flow f(over.c_str(), "seq", &thread); }),
            "id_flow::id_flow open id file failed: the id file name '" + full +
                "' is longer than 511 characters; use a flow folder of a shorter name");
  EXPECT_EQ(log.count("ERROR", "id_flow::id_flow, open file[" + full + "]\n"), 1);
  EXPECT_FALSE(fs::exists(full.substr(0, 511)));  // ".../seq.i"
  EXPECT_FALSE(fs::exists(dir_ + "/over"));       // nothing made at all
}

// Timer tests drive the loop on the test thread with a hand-moved clock.
class IdFlowTimerTest : public IdFlowTest {
 protected:
  static constexpr uint32_t PERIOD_MS = 20;

  // Moves the clock in ticks, running a turn after each.
  void advance(uint32_t ms) {
    for (uint32_t done = 0; done < ms; done += event::timer_manager::TICK_MS) {
      clock_.advance(event::timer_manager::TICK_MS);
      service().do_run_one(0);
    }
  }
  // Moves the clock tick by tick until done() holds, at most limit ms; the
  // ms moved, or 0 when done() never held.
  uint32_t advance_until(const std::function<bool()>& done, uint32_t limit) {
    for (uint32_t moved = event::timer_manager::TICK_MS; moved <= limit;
         moved += event::timer_manager::TICK_MS) {
      advance(event::timer_manager::TICK_MS);
      if (done()) return moved;
    }
    return 0;
  }
  asio::io_service& service() { return *thread_.get_service(); }

  test_support::fake_clock clock_;  // before the thread's wheel
  io_service_thread thread_;        // never started: the test thread runs its loop
};

TEST_F(IdFlowTimerTest, FileShowsANewNumberWithinOneFlushPeriod) {
  auto* f = new id_flow(dir_.c_str(), "seq", &thread_, PERIOD_MS);
  service().do_run_one(0);  // the posted arming
  // Due after one period, seen at the wheel's next tick; the writer's
  // thread then writes it.
  const uint32_t due_by = PERIOD_MS + event::timer_manager::TICK_MS;
  auto shows = [&](const char* text) {
    return [f, this, text] {
      id_flow_test_access::wait_written(*f);
      return read_file(id_path()) == text;
    };
  };
  f->append(uint32_t{7});
  advance(PERIOD_MS - event::timer_manager::TICK_MS);
  EXPECT_TRUE(shows("0")());  // not yet due
  EXPECT_NE(advance_until(shows("7"), due_by), 0u);
  f->append(uint32_t{9});  // it repeats
  EXPECT_NE(advance_until(shows("9"), due_by), 0u);

  f->append(uint32_t{12});
  delete f;  // before the timer's next run
  EXPECT_EQ(read_file(id_path()), "12");

  // The timer is gone with the flow: nothing writes the file any more.
  write_file(id_path(), "5");
  advance(5 * PERIOD_MS);
  EXPECT_EQ(read_file(id_path()), "5");
}

TEST_F(IdFlowTimerTest, WriteFailureIsLoggedOncePerRunOfFailures) {
  test_support::captured_log log;
  const std::string line = "id_flow::flush, write file[" + id_path() + "] failed, errno[";
  auto errors = [&] { return log.count("ERROR", line); };
  // A non-empty directory in the id file's place cannot be renamed over.
  auto block = [&] {
    fs::remove(id_path());
    fs::create_directory(id_path());
    write_file(id_path() + "/inside", "x");
  };
  auto unblock = [&] { fs::remove_all(id_path()); };
  {
    id_flow f(dir_.c_str(), "seq", &thread_, PERIOD_MS);
    service().do_run_one(0);
    // Each period's write made before the next: no two fold into one.
    auto periods = [&](int n) {
      for (int i = 0; i < n; ++i) {
        advance(PERIOD_MS);
        id_flow_test_access::wait_written(f);
      }
    };

    block();
    f.append(uint32_t{1});
    periods(3);
    EXPECT_EQ(errors(), 1);
    EXPECT_EQ(leftovers(dir_), "");

    unblock();
    periods(2);
    EXPECT_EQ(read_file(id_path()), "1");
    EXPECT_EQ(errors(), 1);

    block();
    f.append(uint32_t{2});
    periods(3);
    EXPECT_EQ(errors(), 2);
  }  // the last write fails in the same run: no further line
  EXPECT_EQ(errors(), 2) << log.text();
  EXPECT_EQ(leftovers(dir_), "");
}

// Files a user keeps next to the id file, whatever their names, live
// through the flow's whole life and the next one; a temporary file that a
// killed writer left is still cleared away.
TEST_F(IdFlowTimerTest, FilesOfTheUserNextToTheIdFileAreKept) {
  const std::string id = dir_ + "/quillmar_tcp_api.id";
  const std::string user_files[] = {
      id + ".backup", id + ".Ab12Cd", id + ".old", id + "~", id + "~idtmp~", id + ".backup.1",
      dir_ + "/quillmar_tcp_api.idx",
  };
  for (const auto& p : user_files) write_file(p, "42");
  const std::string stale = id + "~idtmp~Xy12Zw";
  write_file(stale, "41");
  auto kept = [&](const char* when) {
    for (const auto& p : user_files) EXPECT_EQ(read_file(p), "42") << p << " " << when;
  };

  write_file(id, "40");
  auto* f = new id_flow(dir_.c_str(), "quillmar_tcp_api", &thread_, PERIOD_MS);
  service().do_run_one(0);  // the posted arming
  kept("after open");
  EXPECT_EQ(read_file(stale), MISSING);
  f->append(uint32_t{43});
  EXPECT_NE(advance_until(
                [&] {
                  id_flow_test_access::wait_written(*f);
                  return read_file(id) == "43";
                },
                2 * PERIOD_MS),
            0u);
  kept("after a timed flush");
  f->append(uint32_t{44});
  delete f;
  EXPECT_EQ(read_file(id), "44");
  kept("after destruction");

  id_flow again(dir_.c_str(), "quillmar_tcp_api", &thread_, PERIOD_MS);
  EXPECT_EQ(again.count(), 44u);
  kept("after a reopen");
}

TEST_F(IdFlowTest, FlushesOnARunningThreadAndDestructionWritesLast) {
  io_service_thread thread;
  thread.start(1);
  {
    id_flow f(dir_.c_str(), "seq", &thread, 20);
    f.append(uint32_t{123});
    EXPECT_TRUE(wait_for([&] { return read_file(id_path()) == "123"; }));
  }
  // Appends race the 10 ms flush; each destruction must leave the last number.
  std::mt19937 rng(12345);
  for (int round = 0; round < 100; ++round) {
    uint32_t last = 0;
    {
      id_flow f(dir_.c_str(), "seq", &thread, 10);
      const int appends = static_cast<int>(rng() % 20000);
      for (int i = 0; i < appends; ++i) last = f.append();
      last = f.count();
    }
    ASSERT_EQ(read_file(id_path()), std::to_string(last)) << "round " << round;
  }
}

TEST_F(IdFlowTest, MadeAndDestroyedOnItsOwnServiceThread) {
  io_service_thread thread;
  thread.start(1);
  std::atomic<bool> done{false};
  thread.post([&] {
    {
      id_flow f(dir_.c_str(), "seq", &thread, 10);
      f.append(uint32_t{77});
    }
    done = true;
  });
  ASSERT_TRUE(wait_for([&] { return done.load(); }));
  EXPECT_EQ(read_file(id_path()), "77");
}

// The child writes the id file in one of two ways, so that writes are
// always under way when it is killed: it makes and destroys id flows in a
// tight loop, each one adding to the number (the writes of construction
// and destruction), or it keeps one flow whose writer thread writes every
// flush interval while the child counts on. It writes a byte to ready once
// its first flow stands (starting a process and its thread takes longer
// than the moments it is killed at), and the writer's child only once a
// periodic flush has replaced the file: on a loaded machine a flush can
// take longer than the window the kill falls in.
enum class writes { MADE_AND_DESTROYED, FLUSHED_BY_THE_WRITER };

[[noreturn]] void append_until_killed(const char* dir, writes how, int ready) {
  try {
    io_service_thread thread;
    thread.start(1);
    if (how == writes::FLUSHED_BY_THE_WRITER) {
      id_flow f(dir, "seq", &thread, 10);
      const std::string path = std::string(dir) + "/seq.id";
      const std::string first = read_file(path);
      while (read_file(path) == first) {
        for (int i = 0; i < 50; ++i) f.append();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (::write(ready, "r", 1) != 1) ::_exit(2);
      for (;;) {
        for (int i = 0; i < 50; ++i) f.append();
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // keeps to ten digits
      }
    }
    bool told = false;
    for (;;) {
      id_flow f(dir, "seq", &thread, 10);
      if (!told) told = ::write(ready, "r", 1) == 1;
      for (int i = 0; i < 50; ++i) f.append();
    }
  } catch (...) {
  }
  ::_exit(2);
}

TEST_F(IdFlowTest, KilledWhileWritingNeverLeavesAnEmptyOrPartFile) {
  const struct {
    const char* what;
    writes how;
    unsigned kill_within_us;  // after the first flow stands
  } cases[] = {
      {"made and destroyed", writes::MADE_AND_DESTROYED, 20001},
      // Past the first flushes of a 10 ms interval.
      {"flushed by the writer", writes::FLUSHED_BY_THE_WRITER, 60001},
  };
  // Ten digits from the start: a cut text would read as a smaller number.
  constexpr uint64_t START = 1000000000;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(id_path(), std::to_string(START));
    uint64_t last = START;
    for (int round = 0; round < 30; ++round) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) append_until_killed(dir_.c_str(), c.how, ready[1]);
      ::close(ready[1]);
      char byte = 0;
      const ssize_t got = ::read(ready[0], &byte, 1);
      ::close(ready[0]);
      if (got != 1) ::kill(pid, SIGKILL);  // reap it below, then fail
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % c.kill_within_us));
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_EQ(got, 1) << "round " << round << ": the child did not start";
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

      const std::string text = read_file(id_path());
      ASSERT_EQ(text.size(), 10u) << "round " << round << ": [" << text << "]";
      ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
      const uint64_t value = std::stoull(text);
      ASSERT_GE(value, last) << "round " << round;  // whole and never older
      last = value;
    }
    EXPECT_GT(last, START);  // the children did write
  }
}

}  // namespace
}  // namespace vadro::flowstream
