// The test record types are found in the registry without being named.
// Nothing in this file may refer to a symbol of the records library.
#include <gtest/gtest.h>

#include "tests/support/records/test_records.h"

#include "frame/field/field_describe.h"

namespace {

using vadro::field_describe;
using namespace vadro::test_support;

// Only the registry is used here: the descriptions were entered at load,
// which the whole-archive link makes happen although nothing names them.
TEST(TestRecords, RegisteredAtLoadByIdAndName) {
  struct expected {
    int fid;
    const char* name;
    int members;
    int stream_size;
  };
  for (const expected& e : {expected{1, "all_types_record", 14, 80},
                            expected{2, "vzint_record", 6, 40},
                            expected{3, "depth_record", 45, 326}}) {
    SCOPED_TRACE(e.name);
    const field_describe* by_id = field_describe::get_field_describe(test_record_tag, e.fid);
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id, field_describe::get_field_describe(test_record_tag, e.name));
    EXPECT_STREQ(by_id->name(), e.name);
    EXPECT_EQ(by_id->member_count(), e.members);
    EXPECT_EQ(by_id->stream_size(), e.stream_size);
  }
}

}  // namespace
