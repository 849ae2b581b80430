// The flow interface: slot order, notifiers, and the flow_base defaults.
#include "frame/flowstream/flow.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "frame/flowstream/flow_base.h"
#include "frame/net/decoder.h"
#include "tests/support/vtable_slot.h"

namespace vadro::flowstream {
namespace {

using test_support::vtable_slot;

// A kind that keeps every default and lets the test fill notifiers_.
class probe_flow : public flow_base {
 public:
  explicit probe_flow(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~probe_flow() override {
    if (destroyed_) *destroyed_ = true;
  }

  void add(notifier_functor* n) { notifiers_.push_back(n); }

  uint32_t append(const void*, int) override { return 0; }
  int insert(uint32_t, const void*, int) override { return -1; }
  uint32_t count() const override { return 0; }
  uint32_t size() const override { return 0; }
  uint16_t comm_phase_no() const override { return 0; }
  void comm_phase_no(uint16_t) override {}
  uint32_t get(uint32_t, void*, uint32_t) override { return 0; }
  uint32_t get(uint32_t, void**) override { return 0; }
  uint32_t get(uint32_t, net::decoder*) override { return 0; }
  using flow_base::append;

 private:
  bool* destroyed_;
};

// Records its calls and its destruction under its name.
class recording_notifier : public flow::notifier_functor {
 public:
  recording_notifier(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  ~recording_notifier() override { log_->push_back("~" + name_); }
  void operator()() override { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST(FlowSlots, OperationsSitInTheirSlots) {
  struct slot_case {
    const char* name;
    std::ptrdiff_t expected;
    std::ptrdiff_t actual;
  };
  // Slots 0 and 1 hold the destructor.
  const std::vector<slot_case> cases = {
      {"append(buf, len)", 2,
       vtable_slot(static_cast<uint32_t (flow::*)(const void*, int)>(&flow::append))},
      {"insert", 3, vtable_slot(&flow::insert)},
      {"count", 4, vtable_slot(&flow::count)},
      {"size", 5, vtable_slot(&flow::size)},
      {"comm_phase_no()", 6,
       vtable_slot(static_cast<uint16_t (flow::*)() const>(&flow::comm_phase_no))},
      {"comm_phase_no(no)", 7,
       vtable_slot(static_cast<void (flow::*)(uint16_t)>(&flow::comm_phase_no))},
      {"get(buf, max_len)", 8,
       vtable_slot(static_cast<uint32_t (flow::*)(uint32_t, void*, uint32_t)>(&flow::get))},
      {"get(void**)", 9, vtable_slot(static_cast<uint32_t (flow::*)(uint32_t, void**)>(&flow::get))},
      {"get(decoder)", 10,
       vtable_slot(static_cast<uint32_t (flow::*)(uint32_t, net::decoder*)>(&flow::get))},
      {"get_lost_index", 11, vtable_slot(&flow::get_lost_index)},
      {"append(index)", 12, vtable_slot(static_cast<uint32_t (flow::*)(uint32_t)>(&flow::append))},
      {"attach_flow", 13, vtable_slot(&flow::attach_flow)},
      {"detach_flow", 14, vtable_slot(&flow::detach_flow)},
      {"get_index", 15, vtable_slot(&flow::get_index)},
      {"notify (not virtual)", -1, vtable_slot(&flow::notify)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(Flow, NotifyWithoutNotifiersDoesNothing) {
  probe_flow f;
  f.notify();
}

TEST(Flow, NotifyCallsNotifiersInOrderAndDeleteFreesEachAfterTheKind) {
  std::vector<std::string> log;
  bool kind_destroyed = false;
  flow* f = new probe_flow(&kind_destroyed);
  auto* probe = static_cast<probe_flow*>(f);
  probe->add(new recording_notifier("a", &log));
  probe->add(nullptr);  // skipped by both
  probe->add(new recording_notifier("b", &log));
  probe->add(new recording_notifier("c", &log));
  f->notify();
  f->notify();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
  log.clear();
  delete f;  // through flow*: the kind's destructor runs, then the notifiers go
  EXPECT_TRUE(kind_destroyed);
  EXPECT_EQ(log, (std::vector<std::string>{"~a", "~b", "~c"}));
}

TEST(FlowBase, DefaultsAnswerNothing) {
  probe_flow kind;
  probe_flow other;
  flow* f = &kind;
  uint32_t begin = 11, end = 22;
  EXPECT_FALSE(f->get_lost_index(begin, end));
  EXPECT_EQ(begin, 11u);
  EXPECT_EQ(end, 22u);
  EXPECT_EQ(f->append(uint32_t{7}), 0u);
  f->attach_flow(&other);
  EXPECT_EQ(f->detach_flow(), nullptr);  // attach kept nothing
  EXPECT_EQ(f->get_index(0), 0u);
  EXPECT_EQ(f->get_index(5), 0u);
}

}  // namespace
}  // namespace vadro::flowstream
