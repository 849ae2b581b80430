#include "frame/flowstream/index_flow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/flowstream/file_flow.h"
#include "frame/net/decoder.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

using test_support::thrown_text;

constexpr const char* OUT_OF_RANGE = "outof range in quick_queue";

class IndexFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    under_ = std::make_unique<file_flow>(dir_.c_str(), "u", false);
    for (int i = 0; i < 12; ++i) {
      const std::string b = test_support::numbered("pkg", i);
      under_->append(b.data(), static_cast<int>(b.size()));
    }
  }
  test_support::temp_dir dir_;
  std::unique_ptr<file_flow> under_;
};

TEST_F(IndexFlowTest, NewFlowIsEmpty) {
  index_flow f;
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(f.count(), 0u);
  EXPECT_EQ(f.comm_phase_no(), 0);
  EXPECT_EQ(thrown_text([&] { f.get_index(0); }), OUT_OF_RANGE);
  char buf[8];
  EXPECT_EQ(thrown_text([&] { f.get(0, buf, sizeof buf); }), OUT_OF_RANGE);
  EXPECT_EQ(f.append(buf, 3), 0u);
  EXPECT_EQ(f.insert(0, buf, 3), -1);
  EXPECT_EQ(f.size(), 0u);
}

TEST_F(IndexFlowTest, ReadsGoThroughToTheListedIndexes) {
  index_flow f;
  f.attach_flow(under_.get());
  EXPECT_EQ(f.append(uint32_t{10}), 0u);
  EXPECT_EQ(f.append(uint32_t{3}), 1u);
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(f.get_index(0), 10u);
  char buf[16] = {};
  EXPECT_EQ(f.get(1, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "pkg3");
  void* p = nullptr;
  EXPECT_EQ(f.get(0, &p), 5u);
  EXPECT_EQ(std::string(static_cast<const char*>(p), 5), "pkg10");
  struct recording_decoder : net::decoder {
    int decode(const char* b, int len) override {
      got.assign(b, static_cast<size_t>(len));
      return len;
    }
    const char* get_buf() const override { return nullptr; }
    int get_len() const override { return 0; }
    std::string got;
  } d;
  EXPECT_EQ(f.get(1, &d), 4u);
  EXPECT_EQ(d.got, "pkg3");
  EXPECT_EQ(thrown_text([&] { f.get(2, buf, sizeof buf); }), OUT_OF_RANGE);
}

TEST_F(IndexFlowTest, AttachTakesThePhaseAndPhaseChangesEmptyTheList) {
  under_->comm_phase_no(7);
  index_flow f;
  f.append(uint32_t{1});
  f.attach_flow(under_.get());
  EXPECT_EQ(f.comm_phase_no(), 7);
  EXPECT_EQ(f.size(), 0u);
  f.append(uint32_t{1});
  f.comm_phase_no(7);
  EXPECT_EQ(f.size(), 1u);
  f.comm_phase_no(8);
  EXPECT_EQ(f.size(), 0u);
}

TEST_F(IndexFlowTest, DetachEmptiesOnlyWhenThePhaseWasNotZero) {
  index_flow f;
  f.attach_flow(under_.get());  // phase 0
  f.append(uint32_t{2});
  EXPECT_EQ(f.detach_flow(), under_.get());
  EXPECT_EQ(f.size(), 1u);
  EXPECT_EQ(f.detach_flow(), nullptr);

  under_->comm_phase_no(5);
  f.attach_flow(under_.get());
  f.append(uint32_t{2});
  EXPECT_EQ(f.detach_flow(), under_.get());
  EXPECT_EQ(f.comm_phase_no(), 0);
  EXPECT_EQ(f.size(), 0u);
}

TEST_F(IndexFlowTest, NoUnderFlowReadsNothingAndNullDetaches) {
  index_flow f;
  f.append(uint32_t{3});
  char buf[16] = {};
  void* p = buf;
  EXPECT_EQ(f.get(0, buf, sizeof buf), 0u);
  EXPECT_EQ(f.get(0, &p), 0u);
  EXPECT_EQ(f.get(0, static_cast<net::decoder*>(nullptr)), 0u);

  f.attach_flow(under_.get());
  f.append(uint32_t{3});
  f.attach_flow(nullptr);
  EXPECT_EQ(f.detach_flow(), nullptr);  // already detached
  EXPECT_EQ(f.get(0, buf, sizeof buf), 0u);
}

}  // namespace
}  // namespace vadro::flowstream
