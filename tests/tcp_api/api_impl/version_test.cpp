// get_version's text: "<major>.<minor>.<patch>.<yyyymmddHHMM> git_<7 hex>
// <YYYY-MM-DD HH:MM:SS> <+hhmm|-hhmm>", naming this project's version and the
// commit it was built from; the stamp is the commit's time, not the build's,
// so that configuring an unchanged checkout again builds nothing anew.
// CMake hands the test both, found on its own:
// QUILLMAR_TEST_PROJECT_VERSION, QUILLMAR_TEST_COMMIT (the full id, empty
// outside a git checkout) and QUILLMAR_TEST_COMMIT_DATE (git's %ci).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "quillmar_tcp_api.h"

namespace vadro::quillmar {
namespace {

struct version_parts {
  std::string version;  // major.minor.patch
  int year, month, day, hour, minute;
  std::string commit;
  std::string commit_date;  // with its offset, as git's %ci prints it
};

std::optional<version_parts> parse_version(const std::string& text) {
  static const std::regex form(
      R"(^(\d+\.\d+\.\d+)\.(\d{4})(\d{2})(\d{2})(\d{2})(\d{2}) git_([0-9a-f]{7}) )"
      R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4})$)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  return version_parts{m[1],           std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                       std::stoi(m[5]), std::stoi(m[6]), m[7],           m[8]};
}

// The check itself: the form is exact, not merely similar.
TEST(version, form) {
  struct form_case {
    const char* text;
    bool valid;
  };
  const form_case cases[] = {
      {"0.1.0.202612121111 git_f14b005 2026-12-12 11:11:21 +0000", true},
      {"12.3.45.202601010000 git_0123abc 2025-06-30 23:59:59 -0530", true},
      {"0.1.0.20261212111 git_f14b005 2026-12-12 11:11:21 +0000", false},   // 11-digit stamp
      {"0.1.202612121111 git_f14b005 2026-12-12 11:11:21 +0000", false},    // two numbers
      {"0.1.0.202612121111 git_F14B005 2026-12-12 11:11:21 +0000", false},  // upper-case hex
      {"0.1.0.202612121111 git_f14b0051 2026-12-12 11:11:21 +0000", false}, // 8 digits
      {"0.1.0.202612121111 git_f14b005 2026-12-12 11:11:21 0000", false},   // unsigned offset
      {"0.1.0.202612121111 git_f14b005 2026-12-12T11:11:21 +0000", false},
      {"0.1.0.202612121111  git_f14b005 2026-12-12 11:11:21 +0000", false},
      {"0.1.0.202612121111 git_f14b005 2026-12-12 11:11:21 +0000\n", false},
  };
  for (const form_case& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
  EXPECT_EQ(std::strlen(cases[0].text), 56u);
}

TEST(version, names_this_build) {
  const std::string text = quillmar_tcp_api::get_version();
  const std::optional<version_parts> parts = parse_version(text);
  ASSERT_TRUE(parts.has_value()) << '"' << text << '"';
  EXPECT_EQ(parts->version, QUILLMAR_TEST_PROJECT_VERSION);
  // 56 characters when each number has one digit.
  EXPECT_EQ(text.size(), std::strlen(QUILLMAR_TEST_PROJECT_VERSION) + 51);

  EXPECT_GE(parts->year, 2000);
  EXPECT_TRUE(parts->month >= 1 && parts->month <= 12) << parts->month;
  EXPECT_TRUE(parts->day >= 1 && parts->day <= 31) << parts->day;
  EXPECT_LT(parts->hour, 24);
  EXPECT_LT(parts->minute, 60);

  const std::string commit = QUILLMAR_TEST_COMMIT;
  if (commit.empty()) {
    EXPECT_EQ(parts->commit, "0000000");
  } else {
    EXPECT_EQ(parts->commit, commit.substr(0, 7));
    EXPECT_EQ(parts->commit_date, QUILLMAR_TEST_COMMIT_DATE);
    // The stamp is the commit date's year to minute.
    const std::string date = QUILLMAR_TEST_COMMIT_DATE;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", parts->year, parts->month,
                  parts->day, parts->hour, parts->minute);
    EXPECT_EQ(std::string(stamp), date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) +
                                      date.substr(11, 2) + date.substr(14, 2))
        << text;
  }
}

}  // namespace
}  // namespace vadro::quillmar
