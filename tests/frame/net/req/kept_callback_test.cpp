#include "frame/net/req/kept_callback.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vadro::net {
namespace {

// A capture that says when it is destroyed; its text is read after the
// function object may have been replaced or its holder destroyed (the
// sanitizer run checks that it is still there).
struct witness {
  witness(std::string t, std::vector<std::string>* l) : text(std::move(t)), log(l) {}
  witness(const witness& o) : text(o.text), log(o.log), counted(false) {}
  ~witness() {
    if (counted) log->push_back("freed " + text);
  }
  std::string text;
  std::vector<std::string>* log;
  bool counted = true;  // the copy held by the callback
};

using callback = kept_callback<void(int)>;

// Makes a function whose capture logs once when the callback's copy goes.
callback::function logging(const std::string& name, std::vector<std::string>& log,
                           std::function<void(int)> body) {
  auto w = std::make_shared<witness>(name, &log);
  return [w, body](int depth) {
    body(depth);
    w->log->push_back(w->text + " returns at " + std::to_string(depth));
  };
}

// The holder is destroyed in the innermost of three nested calls: every
// call finishes in its own function object, which is freed only when the
// outermost call has returned.
TEST(KeptCallback, HolderDestroyedInANestedCallFreesTheFunctionAfterTheOutermostReturns) {
  std::vector<std::string> log;
  std::optional<callback> holder;
  holder.emplace();
  holder->set(logging("f", log, [&](int depth) {
    if (depth < 2) {
      (*holder)(depth + 1);  // a nested call, as a turn of the loop makes
    } else {
      holder.reset();
    }
  }));
  callback* h = &*holder;
  (*h)(0);
  EXPECT_EQ(log, (std::vector<std::string>{"f returns at 2", "f returns at 1", "f returns at 0",
                                           "freed f"}));
}

// Replaced inside its own call (twice, at two depths): the running calls
// finish in the old function objects, freed once no call runs, and the new
// function serves the next call.
TEST(KeptCallback, ReplacedInsideACallTheOldFunctionFinishesAndGoesAfterTheOutermost) {
  std::vector<std::string> log;
  callback cb;
  cb.set(logging("old", log, [&](int depth) {
    if (depth == 0) {
      cb.set(logging("middle", log, [&](int d) { cb.set(logging("new", log, [](int) {})); (void)d; }));
      cb(1);
    }
  }));
  cb(0);
  EXPECT_EQ(log, (std::vector<std::string>{"middle returns at 1", "old returns at 0",
                                           "freed old", "freed middle"}));
  log.clear();
  cb(5);
  EXPECT_EQ(log, (std::vector<std::string>{"new returns at 5"}));
}

// A throwing function leaves the holder as it was; an empty function clears
// the callback, and calling an empty callback does nothing.
TEST(KeptCallback, ThrowsPassThroughAndEmptyCallsNothing) {
  std::vector<std::string> log;
  auto holder = std::make_unique<callback>();
  EXPECT_FALSE(*holder);
  (*holder)(0);
  holder->set(logging("thrower", log, [](int) { throw std::runtime_error("failed"); }));
  EXPECT_TRUE(*holder);
  EXPECT_THROW((*holder)(0), std::runtime_error);
  holder->set(nullptr);
  EXPECT_FALSE(*holder);
  EXPECT_EQ(log, (std::vector<std::string>{"freed thrower"}));
  // Not running: destroying the holder frees at once.
  holder->set(logging("idle", log, [](int) {}));
  holder.reset();
  EXPECT_EQ(log.back(), "freed idle");
}

}  // namespace
}  // namespace vadro::net
