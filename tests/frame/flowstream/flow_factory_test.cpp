#include "frame/flowstream/flow_factory.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/async_file_flow.h"
#include "frame/flowstream/async_id_cache_flow.h"
#include "frame/flowstream/cache_async_file_flow.h"
#include "frame/flowstream/cache_file_flow.h"
#include "frame/flowstream/cache_flow.h"
#include "frame/flowstream/file_flow.h"
#include "frame/flowstream/id_flow.h"
#include "frame/flowstream/index_flow.h"
#include "frame/flowstream/md_cache_flow.h"
#include "frame/flowstream/mr_file_flow.h"
#include "tests/support/flow_files.h"

namespace vadro::flowstream {
namespace {

namespace fs = std::filesystem;
using type = flow_factory::flow_type;

class FlowFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vadro_flow_factory_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  event::io_service_thread thread_;  // never started: the flows made here need no loop
};

std::string thrown_text(const std::function<flow*()>& make) {
  try {
    delete make();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// The kind each overload makes, by its position in the overload table;
// every other (overload, value) pair is refused.
const std::map<std::pair<int, int>, std::type_index>& made_kinds() {
  static const std::map<std::pair<int, int>, std::type_index> kinds = {
      {{0, flow_factory::FILE_FLOW}, typeid(file_flow)},
      {{0, flow_factory::MR_FILE_FLOW}, typeid(mr_file_flow)},
      {{0, flow_factory::CACHE_FILE_FLOW}, typeid(cache_file_flow)},
      {{1, flow_factory::CACHE_FLOW}, typeid(cache_flow)},
      {{1, flow_factory::INDEX_FLOW}, typeid(index_flow)},
      {{1, flow_factory::MD_CACHE_FLOW}, typeid(md_cache_flow)},
      {{2, flow_factory::ASYNC_FILE_FLOW}, typeid(async_file_flow)},
      {{2, flow_factory::CACHE_ASYNC_FILE_FLOW}, typeid(cache_async_file_flow)},
      {{2, flow_factory::MD_CACHE_ASYNC_FILE_FLOW}, typeid(cache_async_file_flow)},
      {{3, flow_factory::ASYNC_FILE_FLOW}, typeid(async_file_flow)},
      {{4, flow_factory::ID_FLOW}, typeid(id_flow)},
      {{5, flow_factory::ASYNC_ID_CACHE_FLOW}, typeid(async_id_cache_flow)},
  };
  return kinds;
}

TEST_F(FlowFactoryTest, EveryOverloadWithEveryKind) {
  const char* dir = dir_.c_str();
  event::base_service_thread* thread = &thread_;
  const flow_factory::append_callback cb = [](void*, unsigned int) {};
  const struct {
    const char* overload;
    std::function<flow*(type)> make;
  } overloads[] = {
      {"(dir, name, reuse, max_node)",
       [&](type t) { return flow_factory::create(t, dir, "f", true, 100u); }},
      {"(max_node)", [&](type t) { return flow_factory::create(t, 100u); }},
      {"(dir, name, reuse, thread, max_node)",
       [&](type t) { return flow_factory::create(t, dir, "f", true, thread, 100u); }},
      {"(dir, name, reuse, thread, cb)",
       [&](type t) { return flow_factory::create(t, dir, "f", true, thread, cb); }},
      {"(dir, name, thread)", [&](type t) { return flow_factory::create(t, dir, "f", thread); }},
      {"(dir, name, thread, cb)",
       [&](type t) { return flow_factory::create(t, dir, "f", thread, cb); }},
  };
  // Out-of-range values are refused as well.
  for (int value = 0; value <= 12; ++value) {
    const auto t = static_cast<type>(value);
    for (int o = 0; o < static_cast<int>(std::size(overloads)); ++o) {
      SCOPED_TRACE(std::string(overloads[o].overload) + test_support::numbered(" with type ", value));
      const auto it = made_kinds().find({o, value});
      if (it == made_kinds().end()) {
        EXPECT_EQ(thrown_text([&] { return overloads[o].make(t); }),
                  "flow_factory::create_flow, bad flow type");
        continue;
      }
      std::unique_ptr<flow> f(overloads[o].make(t));
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(std::type_index(typeid(*f)), it->second);
      EXPECT_EQ(f->size(), 0u);
    }
  }
}

TEST_F(FlowFactoryTest, RefusedKindsMakeNothing) {
  const flow_factory::append_callback cb = [](void*, unsigned int) {};
  for (int value : {0, 9, 12}) {
    SCOPED_TRACE(value);
    const auto t = static_cast<type>(value);
    thrown_text([&] { return flow_factory::create(t, dir_.c_str(), "f", true, 100u); });
    thrown_text([&] { return flow_factory::create(t, dir_.c_str(), "f", true, &thread_, cb); });
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FlowFactoryTest, FileKindsKeepTheirContentFile) {
  {
    std::unique_ptr<flow> f(flow_factory::create(flow_factory::FILE_FLOW, dir_.c_str(), "c", false, 0));
    EXPECT_EQ(f->append("abc", 3), 1u);
  }
  std::unique_ptr<flow> f(flow_factory::create(flow_factory::MR_FILE_FLOW, dir_.c_str(), "c", true, 0));
  EXPECT_EQ(f->size(), 1u);
  char buf[4] = {};
  EXPECT_EQ(f->get(0, buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(thrown_text([&] {
              return flow_factory::create(flow_factory::FILE_FLOW, (dir_ + "/c.con").c_str(), "x",
                                          true, 0);
            }),
            "open " + dir_ + "/c.con/x.con failed");
}

TEST_F(FlowFactoryTest, IdKindIsAnIdFlowOnItsFile) {
  std::unique_ptr<flow> f(flow_factory::create(flow_factory::ID_FLOW, dir_.c_str(), "seq", &thread_));
  ASSERT_NE(f, nullptr);
  EXPECT_NE(dynamic_cast<id_flow*>(f.get()), nullptr);
  EXPECT_EQ(f->count(), 0u);
  EXPECT_EQ(f->append(uint32_t{41}), 41u);
  f.reset();  // through flow*
  std::ifstream in(dir_ + "/seq.id", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "41");
}

TEST_F(FlowFactoryTest, ConstructorFailurePassesOutUnchanged) {
  // A regular file where a directory should be: the id file cannot be made.
  std::ofstream(dir_ + "/plain") << "x";
  const std::string blocked = dir_ + "/plain/sub";
  EXPECT_EQ(thrown_text([&] {
              return flow_factory::create(flow_factory::ID_FLOW, blocked.c_str(), "seq", &thread_);
            }),
            "id_flow::id_flow open id file failed: cannot make '" + blocked + "/seq.id': '" +
                dir_ + "/plain' is a file, not a folder (Not a directory); use a flow folder "
                "whose path names folders only");
}

}  // namespace
}  // namespace vadro::flowstream
