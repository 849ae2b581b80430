#include "frame/flowstream/throw_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>

namespace vadro::flowstream {
namespace {

std::string thrown_text(const std::string& arg) {
  try {
    throw_error("open %s failed", arg.c_str());
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(typeid(e), typeid(std::runtime_error));
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST(ThrowError, FormatsAndCutsTo511Characters) {
  // "open " and " failed" take 12 characters around the argument.
  const struct {
    std::string arg;
    std::string expected;
  } cases[] = {
      {"a/b.con", "open a/b.con failed"},
      {"", "open  failed"},
      {std::string(499, 'x'), "open " + std::string(499, 'x') + " failed"},  // exactly 511
      {std::string(500, 'x'), "open " + std::string(500, 'x') + " faile"},
      {std::string(600, 'x'), "open " + std::string(506, 'x')},
  };
  for (const auto& c : cases) {
    const std::string text = thrown_text(c.arg);
    EXPECT_EQ(text, c.expected) << "argument of " << c.arg.size() << " characters";
    EXPECT_LE(text.size(), 511u);
  }
}

TEST(ThrowError, TakesPrintfArguments) {
  try {
    throw_error("%s[%d] %u %05.1f", "n", -3, 7u, 2.25);
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "n[-3] 7 002.2");
  }
}

}  // namespace
}  // namespace vadro::flowstream
