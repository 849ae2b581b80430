// Every case parses in a child process of its own: getopt_long keeps its
// scanning position for the whole process and the parser never resets it.
#include "frame/config/command_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/captured_log.h"
#include "tests/support/child_process.h"
#include "tests/support/log_level_guard.h"

namespace {

using vadro::config::command_parser;
using vadro::test_support::child_result;
using vadro::test_support::run_in_child;

// A mutable argv for getopt_long.
struct args {
  explicit args(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

#define CHILD_EXPECT(cond)                                                 \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::printf("failed at line %d: %s\n", __LINE__, #cond);             \
      return 1;                                                            \
    }                                                                      \
  } while (0)

void expect_ok(const child_result& r) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(command_parser, no_options_parses_anything) {
  expect_ok(run_in_child([] {
    command_parser p;
    args a({"prog", "--whatever", "-x", "y"});
    CHILD_EXPECT(p.parse(a.argc(), a.argv()) == 0);
    CHILD_EXPECT(std::string(p.get_opt_argv("whatever")).empty());
    return 0;
  }));
}

TEST(command_parser, letter_option_calls_back_once_with_null_argument) {
  expect_ok(run_in_child([] {
    command_parser p;
    int calls = 0;
    int seen_id = 0;
    std::string seen_name;
    const char* seen_arg = "unset";
    command_parser::opt_func f = [&](int id, const char* name, const char* arg) {
      ++calls;
      seen_id = id;
      seen_name = name;
      seen_arg = arg;
    };
    CHILD_EXPECT(p.register_opt('v', "version", false, f, "version") == 0);
    args a({"prog", "-v"});
    CHILD_EXPECT(p.parse(a.argc(), a.argv()) == 0);
    CHILD_EXPECT(calls == 1);
    CHILD_EXPECT(seen_id == 118);
    CHILD_EXPECT(seen_name == "version");
    CHILD_EXPECT(seen_arg == nullptr);
    CHILD_EXPECT(std::string(p.get_opt_argv("version")).empty());
    return 0;
  }));
}

// Required arguments in every form getopt_long accepts; the last occurrence wins.
TEST(command_parser, required_argument_short_and_long) {
  const std::vector<std::vector<std::string>> cases = {
      {"prog", "-c", "a.xml"},
      {"prog", "-ca.xml"},
      {"prog", "--config", "a.xml"},
      {"prog", "--config=a.xml"},
      {"prog", "--config=first", "-c", "a.xml"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words.back());
    expect_ok(run_in_child([&] {
      command_parser p;
      command_parser::opt_func none;
      CHILD_EXPECT(p.register_opt('c', "config", true, none, "config file") == 0);
      args a(words);
      CHILD_EXPECT(p.parse(a.argc(), a.argv()) == 0);
      CHILD_EXPECT(std::string(p.get_opt_argv("config")) == "a.xml");
      return 0;
    }));
  }
}

TEST(command_parser, missing_required_argument_fails) {
  const child_result r = run_in_child([] {
    command_parser p;
    command_parser::opt_func none;
    p.register_opt('c', "config", true, none, "config file");
    args a({"prog", "--config"});
    return p.parse(a.argc(), a.argv()) == -1 ? 0 : 1;
  });
  expect_ok(r);
  EXPECT_NE(r.err.find("requires an argument"), std::string::npos) << r.err;
}

TEST(command_parser, named_option_keeps_default_or_takes_equals_value) {
  expect_ok(run_in_child([] {
    command_parser p;
    CHILD_EXPECT(p.register_opt("exe_config", "../config/exe_config.xml", "exe_config xml") == 0);
    CHILD_EXPECT(p.register_opt("other", "dflt", "other") == 0);
    args a({"prog", "--exe_config=my.xml"});
    CHILD_EXPECT(p.parse(a.argc(), a.argv()) == 0);
    CHILD_EXPECT(std::string(p.get_opt_argv("exe_config")) == "my.xml");
    CHILD_EXPECT(std::string(p.get_opt_argv("other")) == "dflt");
    CHILD_EXPECT(std::string(p.get_opt_argv("never")).empty());
    return 0;
  }));
  // An optional argument is taken only in the --name=value form.
  expect_ok(run_in_child([] {
    command_parser p;
    p.register_opt("exe_config", "dflt", "exe_config xml");
    args a({"prog", "--exe_config", "loose"});
    CHILD_EXPECT(p.parse(a.argc(), a.argv()) == 0);
    CHILD_EXPECT(std::string(p.get_opt_argv("exe_config")).empty());
    return 0;
  }));
}

TEST(command_parser, unknown_option_fails_after_handling_the_rest) {
  const child_result r = run_in_child([] {
    command_parser p;
    int calls = 0;
    command_parser::opt_func f = [&](int, const char*, const char*) { ++calls; };
    p.register_opt('v', "version", false, f, "version");
    p.register_opt("name", "dflt", "a name");
    args a({"prog", "--bogus", "-v", "--name=x", "-q"});
    CHILD_EXPECT(p.parse(a.argc(), a.argv()) == -1);
    CHILD_EXPECT(calls == 1);
    CHILD_EXPECT(std::string(p.get_opt_argv("name")) == "x");
    return 0;
  });
  expect_ok(r);
  EXPECT_NE(r.err.find("unrecognized option '--bogus'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("invalid option -- 'q'"), std::string::npos) << r.err;
}

TEST(command_parser, usage_text_is_exact) {
  const child_result r = run_in_child([] {
    command_parser p;
    command_parser::opt_func none;
    p.register_opt('v', "version", false, none, "version");
    p.register_opt('c', "config", true, none, "config file");
    p.register_opt("exe_config", "../config/exe_config.xml", "exe_config xml");
    p.register_opt('o', "out", "x", "output");
    p.usage("prog");
    return 0;
  });
  expect_ok(r);
  const std::string expected =
      "usage: prog [options]\n"
      "       -c        --config              required_arg[  true ]    config file\n"
      "       [-o    ]  [--out           ]    optional_arg[ true ]     output\n"
      "       -v        --version             required_arg[ false ]    version\n"
      "       [0XFF01]  [--exe_config    ]    optional_arg[ true ]     exe_config xml\n";
  EXPECT_EQ(r.out, expected);
}

TEST(command_parser, duplicate_is_refused_and_the_process_goes_on) {
  const child_result r = run_in_child([] {
    command_parser p;
    command_parser::opt_func none;
    CHILD_EXPECT(p.register_opt('v', "version", false, none, "version") == 0);
    CHILD_EXPECT(p.register_opt('v', "verbose", true, none, "again") == -1);
    // The first registration stands.
    args a({"prog", "--version"});
    CHILD_EXPECT(p.parse(a.argc(), a.argv()) == 0);
    return 0;
  });
  expect_ok(r);
  EXPECT_NE(r.out.find("register_opt error, duplicate opt_char[118], opt_str[verbose], "
                       "required_arg[1], optional[0]\n"),
            std::string::npos)
      << r.out;
}

TEST(command_parser, overlong_name_refused_overlong_comment_cut) {
  const child_result r = run_in_child([] {
    command_parser p;
    const std::string long_name(128, 'n');
    CHILD_EXPECT(p.register_opt(long_name.c_str(), "x", "c") == -1);
    const std::string fits(127, 'n');
    const std::string long_comment(300, 'c');
    CHILD_EXPECT(p.register_opt(fits.c_str(), "x", long_comment.c_str()) == 0);
    // The refused name used no id: the next option gets 0XFF02.
    CHILD_EXPECT(p.register_opt("third", "y", "c") == 0);
    p.usage("prog");
    return 0;
  });
  expect_ok(r);
  EXPECT_NE(r.out.find("opt_str[" + std::string(128, 'n') + "] empty or longer"), std::string::npos);
  EXPECT_NE(r.out.find(std::string(255, 'c') + "\n"), std::string::npos);
  EXPECT_EQ(r.out.find(std::string(256, 'c')), std::string::npos);
  EXPECT_NE(r.out.find("[0XFF02]  [--third"), std::string::npos);
}

TEST(command_parser, at_most_127_options) {
  expect_ok(run_in_child([] {
    command_parser p;
    for (int i = 0; i < 127; ++i) {
      const std::string name = "opt" + std::to_string(i);
      CHILD_EXPECT(p.register_opt(name.c_str(), "d", "c") == 0);
    }
    CHILD_EXPECT(p.register_opt("one_too_many", "d", "c") == -1);
    args a({"prog", "--opt126=last"});
    CHILD_EXPECT(p.parse(a.argc(), a.argv()) == 0);
    CHILD_EXPECT(std::string(p.get_opt_argv("opt126")) == "last");
    return 0;
  }));
}

// Registration and dump keep no getopt state: no child needed.
TEST(command_parser, dump_logs_values_in_name_order_at_debug) {
  vadro::test_support::log_level_guard guard;
  vadro::test_support::captured_log log;
  command_parser p;
  p.register_opt("zeta", "z", "last");
  p.register_opt("alpha", "a", "first");
  vadro::test_support::log_level_guard::set(vadro::log::XLOG_INFO);
  p.dump();
  EXPECT_EQ(log.text(), "");
  vadro::test_support::log_level_guard::set(vadro::log::XLOG_DEBUG);
  p.dump();
  const std::string text = log.text();
  const auto head = text.find(" DEBUG -------------- cmd config -------------------\n");
  const auto alpha = text.find(" DEBUG            alpha=a\n");
  const auto zeta = text.find(" DEBUG            zeta=z\n");
  ASSERT_NE(head, std::string::npos) << text;
  ASSERT_NE(alpha, std::string::npos) << text;
  ASSERT_NE(zeta, std::string::npos) << text;
  EXPECT_LT(head, alpha);
  EXPECT_LT(alpha, zeta);
}

}  // namespace
