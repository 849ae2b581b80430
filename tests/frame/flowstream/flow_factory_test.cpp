#include "frame/flowstream/flow_factory.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/id_flow.h"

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

TEST_F(FlowFactoryTest, EachOverloadMakesOnlyTheKindsBuiltForIt) {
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
    for (const auto& o : overloads) {
      SCOPED_TRACE(std::string(o.overload) + " with type " + std::to_string(value));
      if (t == flow_factory::ID_FLOW && std::string(o.overload) == "(dir, name, thread)") continue;
      EXPECT_EQ(thrown_text([&] { return o.make(t); }), "flow_factory::create_flow, bad flow type");
    }
  }
  // Nothing was made on the way.
  EXPECT_TRUE(fs::is_empty(dir_));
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
            "id_flow::id_flow open id file failed");
}

}  // namespace
}  // namespace vadro::flowstream
