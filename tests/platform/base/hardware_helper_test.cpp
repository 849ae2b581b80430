// test-labels: concurrency
#include "platform/base/hardware_helper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/captured_log.h"

namespace vadro::quillmar {
namespace {

// --- independent references ---------------------------------------------

// Everything the shell command prints on its standard output.
std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed: " << cmd;
    return out;
  }
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) out.append(chunk, n);
  pclose(pipe);
  return out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The host pipelines the login texts have always been defined by, run on the
// file at path in the byte-order locale (cat's complaint about a missing file
// is kept off the test output).
std::string pipeline(const std::string& path, const std::string& tail) {
  return first_line(shell_output("LC_ALL=C; export LC_ALL; (cat '" + path + "'" + tail +
                                 ") 2>/dev/null"));
}
std::string pipeline_os_info(const std::string& path) { return pipeline(path, ""); }
std::string pipeline_cpu_info(const std::string& path) {
  return pipeline(path, " | grep \"name\" | sort | uniq") + "[cores: " +
         pipeline(path, " | grep \"processor\" | sort | uniq | wc -l") + "]";
}

struct host_address {
  std::string ifname;
  std::string ip;
};

// The IPv4 addresses in the order the system lists them.
std::vector<host_address> ipv4_addresses() {
  std::vector<host_address> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    ADD_FAILURE() << "getifaddrs failed";
    return out;
  }
  for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET) continue;
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr, ip,
              sizeof(ip));
    out.push_back({e->ifa_name, ip});
  }
  freeifaddrs(list);
  return out;
}

// The kernel's own text of the interface's hardware address, upper-cased;
// "" when it is not a six-byte address.
std::string sysfs_mac(std::string ifname) {
  ifname = ifname.substr(0, ifname.find(':'));  // an alias shares its device's address
  std::string mac = first_line(shell_output("cat '/sys/class/net/" + ifname + "/address' 2>/dev/null"));
  if (mac.size() != 17) return "";
  for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return mac;
}

// --- fixtures -------------------------------------------------------------

// A directory of its own for fixed input files, removed with its files.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = ::testing::TempDir() + "hardware_helper_XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : "";
    EXPECT_FALSE(path_.empty()) << std::strerror(errno);
  }
  ~temp_dir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  std::string write(const std::string& name, const std::string& text) {
    const std::string file = path_ + "/" + name;
    FILE* f = std::fopen(file.c_str(), "wb");
    EXPECT_NE(f, nullptr) << file;
    if (f != nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      files_.push_back(file);
    }
    return file;
  }
  std::string missing(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// While it lives the process may open no descriptor at all, so that pipes,
// sockets and files all fail.
class no_descriptors {
 public:
  no_descriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  }
  ~no_descriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  no_descriptors(const no_descriptors&) = delete;
  no_descriptors& operator=(const no_descriptors&) = delete;

 private:
  rlimit saved_{};
};

constexpr char kUntouched = '\x5A';

// The output buffers with room to spare, so that writes past the documented
// sizes show.
struct out_buffers {
  char ip[64];
  char mac[64];
  out_buffers() {
    std::memset(ip, kUntouched, sizeof(ip));
    std::memset(mac, kUntouched, sizeof(mac));
  }
  static bool untouched(const char* buf, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (buf[i] != kUntouched) return false;
    }
    return true;
  }
  // Holds a terminated text and nothing was written after its terminator.
  static std::string text(const char* buf) {
    const void* end = std::memchr(buf, '\0', 64);
    if (end == nullptr) return "<unterminated>";
    const std::size_t len = static_cast<const char*>(end) - buf;
    return untouched(buf, len + 1, 64) ? std::string(buf, len) : "<written past the text>";
  }
};

// --- IP and MAC lookup ----------------------------------------------------

TEST(hardware_helper, loopback_prefixes_give_the_loopback_address_and_its_zero_mac) {
  for (const char* mask : {"127.", "127.0.0.1", "127.0.0.", "127"}) {
    test_support::captured_log log;
    out_buffers out;
    EXPECT_EQ(hardware_helper::get_host_ipmac(mask, out.ip, out.mac), 0) << mask;
    EXPECT_EQ(out_buffers::text(out.ip), "127.0.0.1") << mask;
    EXPECT_EQ(out_buffers::text(out.mac), "00:00:00:00:00:00") << mask;
    EXPECT_EQ(log.text(), "") << mask;
  }
}

TEST(hardware_helper, absent_prefix_gives_minus_one_and_leaves_both_buffers_untouched) {
  // A mask longer than the address, or differing in its last character,
  // must not match the loopback address.
  for (const char* mask : {"255.", "127.0.0.1.", "127.0.0.10", "127.0.0.2", "127.1.", "x", " 127."}) {
    test_support::captured_log log;
    out_buffers out;
    EXPECT_EQ(hardware_helper::get_host_ipmac(mask, out.ip, out.mac), -1) << mask;
    EXPECT_TRUE(out_buffers::untouched(out.ip, 0, sizeof(out.ip))) << mask;
    EXPECT_TRUE(out_buffers::untouched(out.mac, 0, sizeof(out.mac))) << mask;
    EXPECT_EQ(log.text(), "") << mask;
  }
}

TEST(hardware_helper, every_interface_address_gives_the_kernels_mac_of_its_interface) {
  const std::vector<host_address> addresses = ipv4_addresses();
  bool saw_loopback = false;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const host_address& a = addresses[i];
    const std::string mac = sysfs_mac(a.ifname);
    if (mac.empty()) continue;
    // The first address beginning with this text is the one found.
    bool shadowed = false;
    for (std::size_t j = 0; j < i; ++j) shadowed |= addresses[j].ip.rfind(a.ip, 0) == 0;
    if (shadowed) continue;
    saw_loopback |= a.ip == "127.0.0.1";
    out_buffers out;
    EXPECT_EQ(hardware_helper::get_host_ipmac(a.ip.c_str(), out.ip, out.mac), 0) << a.ifname;
    EXPECT_EQ(out_buffers::text(out.ip), a.ip) << a.ifname;
    EXPECT_EQ(out_buffers::text(out.mac), mac) << a.ifname;
    EXPECT_EQ(hardware_helper::get_host_mac(a.ip), mac) << a.ifname;
  }
  EXPECT_TRUE(saw_loopback);
}

TEST(hardware_helper, empty_or_null_mask_gives_the_first_ipv4_address_listed) {
  const std::vector<host_address> addresses = ipv4_addresses();
  ASSERT_FALSE(addresses.empty());
  const std::string mac = sysfs_mac(addresses.front().ifname);
  for (const char* mask : {"", static_cast<const char*>(nullptr)}) {
    out_buffers out;
    EXPECT_EQ(hardware_helper::get_host_ipmac(mask, out.ip, out.mac), 0);
    EXPECT_EQ(out_buffers::text(out.ip), addresses.front().ip);
    if (!mac.empty()) {
      EXPECT_EQ(out_buffers::text(out.mac), mac);
    }
  }
}

TEST(hardware_helper, host_ips_are_every_ipv4_address_in_the_systems_order) {
  std::vector<std::string> want;
  for (const host_address& a : ipv4_addresses()) want.push_back(a.ip);
  test_support::captured_log log;
  const std::vector<std::string> ips = hardware_helper::get_host_ips();
  EXPECT_EQ(ips, want);
  EXPECT_NE(std::find(ips.begin(), ips.end(), "127.0.0.1"), ips.end());
  EXPECT_EQ(log.text(), "");
}

struct mac_case {
  const char* ip;
  const char* mac;
  const char* log_level;
  const char* log_line;
};

constexpr mac_case kMacs[] = {
    {"127.0.0.1", "00:00:00:00:00:00", "DEBUG",
     "hardware_helper::get_host_mac, MAC address[00:00:00:00:00:00]\n"},
    // Only the whole address text matches.
    {"127.0.0.", "", "ERROR", "hardware_helper::get_host_mac, ip_addr[127.0.0.] not found!\n"},
    {"127.0.0.10", "", "ERROR", "hardware_helper::get_host_mac, ip_addr[127.0.0.10] not found!\n"},
    {"127.0.0.1 ", "", "ERROR", "hardware_helper::get_host_mac, ip_addr[127.0.0.1 ] not found!\n"},
    {"", "", "ERROR", "hardware_helper::get_host_mac, ip_addr[] not found!\n"},
};

TEST(hardware_helper, host_mac_by_whole_address) {
  for (const mac_case& c : kMacs) {
    test_support::captured_log log;
    EXPECT_EQ(hardware_helper::get_host_mac(c.ip), c.mac) << c.ip;
    EXPECT_EQ(log.count(c.log_level, c.log_line), 1) << log.text();
  }
}

TEST(hardware_helper, without_descriptors_every_query_fails_cleanly_and_says_why) {
  const std::string os = hardware_helper::get_os_info();
  const std::string cpu = hardware_helper::get_cpu_info();
  const std::string why =
      "err[" + std::to_string(EMFILE) + "-" + std::strerror(EMFILE) + "]\n";
  test_support::captured_log log;
  out_buffers out;
  int ipmac = 0;
  std::string mac = "-";
  std::vector<std::string> ips{"-"};
  std::string cmd = "-";
  std::string os_again;
  std::string cpu_again;
  {
    no_descriptors guard;
    ipmac = hardware_helper::get_host_ipmac("127.", out.ip, out.mac);
    mac = hardware_helper::get_host_mac("127.0.0.1");
    ips = hardware_helper::get_host_ips();
    cmd = hardware_helper::execute_cmd("echo a");
    // The host texts were kept: no file is read again.
    os_again = hardware_helper::get_os_info();
    cpu_again = hardware_helper::get_cpu_info();
  }
  EXPECT_EQ(ipmac, -1);
  EXPECT_TRUE(out_buffers::untouched(out.ip, 0, sizeof(out.ip)));
  EXPECT_TRUE(out_buffers::untouched(out.mac, 0, sizeof(out.mac)));
  EXPECT_EQ(mac, "");
  EXPECT_TRUE(ips.empty());
  EXPECT_EQ(cmd, "");
  EXPECT_EQ(log.count("ERROR", "hardware_helper::get_host_ipmac, getifaddrs failed! " + why), 1)
      << log.text();
  EXPECT_EQ(log.count("ERROR", "hardware_helper::get_host_mac, getifaddrs failed! " + why), 1)
      << log.text();
  EXPECT_EQ(log.count("ERROR", "hardware_helper::get_host_ips, getifaddrs failed! " + why), 1)
      << log.text();
  EXPECT_EQ(log.count("ERROR", "hardware_helper::execute_cmd, failed to execute system cmd[echo a]\n"),
            1)
      << log.text();
  EXPECT_EQ(os_again, os);
  EXPECT_EQ(cpu_again, cpu);
  EXPECT_FALSE(os.empty());
}

// --- shell commands -------------------------------------------------------

struct cmd_case {
  const char* cmd;
  std::string first_line;
};

const cmd_case kCommands[] = {
    {R"(printf 'a\nb\n')", "a"},
    {R"(printf 'a\nb')", "a"},
    {"printf abc", "abc"},
    {"printf ''", ""},
    {R"(printf '\nb')", ""},
    {"true", ""},
    // Longer than one read piece, then a second line.
    {R"(head -c 600 /dev/zero | tr '\0' x; echo; echo y)", std::string(600, 'x')},
    {R"(head -c 1000 /dev/zero | tr '\0' y)", std::string(1000, 'y')},
};

TEST(hardware_helper, execute_cmd_gives_the_first_line_of_the_output) {
  test_support::captured_log log;
  for (const cmd_case& c : kCommands) {
    EXPECT_EQ(hardware_helper::execute_cmd(c.cmd), c.first_line) << c.cmd;
  }
  EXPECT_EQ(log.text(), "");
}

// --- OS and CPU texts -----------------------------------------------------

TEST(hardware_helper, host_texts_are_what_the_host_pipelines_print) {
  const std::string os = pipeline_os_info(hardware_helper::PROC_VERSION);
  const std::string cpu = pipeline_cpu_info(hardware_helper::PROC_CPUINFO);
  ASSERT_FALSE(os.empty());
  EXPECT_EQ(hardware_helper::get_os_info(), os);
  EXPECT_EQ(hardware_helper::get_cpu_info(), cpu);
  EXPECT_EQ(hardware_helper::os_info_of_file(hardware_helper::PROC_VERSION), os);
  EXPECT_EQ(hardware_helper::cpu_info_of_file(hardware_helper::PROC_CPUINFO), cpu);
}

// A fresh process whose shell cannot find a single command and whose locale
// is unknown still gets the same texts: no shell is involved.
TEST(hardware_helper_DeathTest, host_texts_need_neither_the_path_nor_the_locale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string os = pipeline_os_info(hardware_helper::PROC_VERSION);
  const std::string cpu = pipeline_cpu_info(hardware_helper::PROC_CPUINFO);
  EXPECT_EXIT(
      {
        setenv("PATH", "/nonexistent", 1);
        setenv("LC_ALL", "xx_XX.nowhere", 1);
        const bool same =
            hardware_helper::get_os_info() == os && hardware_helper::get_cpu_info() == cpu;
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(hardware_helper, host_texts_computed_once_for_racing_first_callers) {
  const std::string os = pipeline_os_info(hardware_helper::PROC_VERSION);
  const std::string cpu = pipeline_cpu_info(hardware_helper::PROC_CPUINFO);
  constexpr int kThreads = 8;
  std::vector<std::string> oses(kThreads);
  std::vector<std::string> cpus(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (i % 2 == 0) {
        oses[i] = hardware_helper::get_os_info();
        cpus[i] = hardware_helper::get_cpu_info();
      } else {
        cpus[i] = hardware_helper::get_cpu_info();
        oses[i] = hardware_helper::get_os_info();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(oses[i], os) << i;
    EXPECT_EQ(cpus[i], cpu) << i;
  }
}

struct cpuinfo_case {
  const char* name;
  std::string text;
  std::string cpu_info;
};

// Expected texts typed out by hand; each is also checked against the host
// pipelines run on the same file.
const cpuinfo_case kCpuinfos[] = {
    {"duplicates_count_once",
     "processor\t: 0\nmodel name\t: Alpha 8\n\nprocessor\t: 0\nmodel name\t: Alpha 8\n\n"
     "processor\t: 1\nmodel name\t: Alpha 8\n",
     "model name\t: Alpha 8[cores: 2]"},
    {"any_line_with_name_competes_not_only_model_name",
     "processor\t: 0\nmodel name\t: Beta\ncore name\t: Zeta\nflags\t\t: rename fpu\n",
     "core name\t: Zeta[cores: 1]"},
    {"upper_case_sorts_before_lower_case",
     "model name\t: b\nmodel name\t: a\nmodel name\t: B\nprocessor\t: 0\n",
     "model name\t: B[cores: 1]"},
    {"bytes_above_0x7f_sort_last",
     "model name\t: \xC3\xA9t\xC3\xA9\nmodel name\t: z\nprocessor\t: 0\n",
     "model name\t: z[cores: 1]"},
    {"tab_sorts_before_blank", "model name : x\nmodel name\t: y\n", "model name\t: y[cores: 0]"},
    {"a_prefix_sorts_first", "model name\t: X2\nmodel name\t: X\n", "model name\t: X[cores: 0]"},
    {"matching_is_case_sensitive",
     "Model Name\t: A\nNAME\t: B\nProcessor\t: 0\nPROCESSOR\t: 1\nmodel name\t: C\nprocessor\t: 2\n",
     "model name\t: C[cores: 1]"},
    {"lines_that_differ_in_a_blank_are_distinct",
     "processor\t: 0\nprocessor\t: 0 \nprocessor\t:  0\n", "[cores: 3]"},
    {"processor_anywhere_in_a_line_counts",
     "processor\t: 0\nflags\t\t: coprocessor\nprocessor name\t: P\n",
     "processor name\t: P[cores: 3]"},
    {"zero_processors", "model name\t: Gamma\ncpu MHz\t\t: 1000\n", "model name\t: Gamma[cores: 0]"},
    {"no_name_line", "processor\t: 0\nprocessor\t: 1\n", "[cores: 2]"},
    {"last_line_without_line_feed", "processor\t: 0\nmodel name\t: Last", "model name\t: Last[cores: 1]"},
    {"empty_file", "", "[cores: 0]"},
};

TEST(hardware_helper, cpu_info_rules_on_fixed_texts) {
  temp_dir dir;
  for (const cpuinfo_case& c : kCpuinfos) {
    const std::string file = dir.write(c.name, c.text);
    EXPECT_EQ(hardware_helper::cpu_info_from(c.text), c.cpu_info) << c.name;
    EXPECT_EQ(hardware_helper::cpu_info_of_file(file.c_str()), c.cpu_info) << c.name;
    EXPECT_EQ(pipeline_cpu_info(file), c.cpu_info) << c.name << " (reference)";
  }
}

TEST(hardware_helper, cpu_info_of_many_processors_read_in_several_pieces) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "processor\t: " + std::to_string(i) +
            "\nvendor_id\t: Example\nmodel name\t: Example Many-Core 300\n"
            "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov\n\n";
  }
  ASSERT_GT(text.size(), 3u * 4096u);
  temp_dir dir;
  const std::string file = dir.write("cpuinfo", text);
  EXPECT_EQ(hardware_helper::cpu_info_of_file(file.c_str()),
            "model name\t: Example Many-Core 300[cores: 300]");
  EXPECT_EQ(pipeline_cpu_info(file), "model name\t: Example Many-Core 300[cores: 300]");
}

TEST(hardware_helper, missing_files_read_as_empty) {
  temp_dir dir;
  const std::string missing = dir.missing("absent");
  EXPECT_EQ(hardware_helper::cpu_info_of_file(missing.c_str()), "[cores: 0]");
  EXPECT_EQ(pipeline_cpu_info(missing), "[cores: 0]");
  EXPECT_EQ(hardware_helper::os_info_of_file(missing.c_str()), "");
  EXPECT_EQ(pipeline_os_info(missing), "");
}

struct version_case {
  const char* name;
  std::string text;
  std::string os_info;
};

const version_case kVersions[] = {
    {"one_line", "Linux version 6.1.0 (builder@host) #1 SMP\n", "Linux version 6.1.0 (builder@host) #1 SMP"},
    {"two_lines", "first line\nsecond line\n", "first line"},
    {"no_line_feed", "Linux version 6.1.0", "Linux version 6.1.0"},
    {"empty_first_line", "\nsecond\n", ""},
    {"empty", "", ""},
    {"long_line", std::string(700, 'v') + "\nw\n", std::string(700, 'v')},
};

TEST(hardware_helper, os_info_rules_on_fixed_texts) {
  temp_dir dir;
  for (const version_case& c : kVersions) {
    const std::string file = dir.write(c.name, c.text);
    EXPECT_EQ(hardware_helper::os_info_from(c.text), c.os_info) << c.name;
    EXPECT_EQ(hardware_helper::os_info_of_file(file.c_str()), c.os_info) << c.name;
    EXPECT_EQ(pipeline_os_info(file), c.os_info) << c.name << " (reference)";
  }
}

}  // namespace
}  // namespace vadro::quillmar
