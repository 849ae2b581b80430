// Layout of the depth-like test record on the wire.
#include <gtest/gtest.h>

#include "frame/field/field_describe.h"
#include "tests/support/records/test_records.h"

namespace {

using vadro::field_describe;
using vadro::test_support::depth_record;

TEST(TestRecordsLayout, DepthWireOffsetsInterleaveTheLevels) {
  const field_describe& d = depth_record::describe();
  struct member {
    const char* name;
    int offset_stream;
  };
  for (const member& m : {member{"session_id", 16}, member{"last_price", 116},
                          member{"bid1_price", 144}, member{"ask1_price", 156},
                          member{"bid3_price", 180}, member{"ask2_price", 192},
                          member{"ask5_volume", 260}, member{"instrument_id", 276},
                          member{"banding_lower_price", 318}}) {
    SCOPED_TRACE(m.name);
    int i = d.member_index(m.name, 0);
    ASSERT_GE(i, 0);
    EXPECT_EQ(d.member_offset_stream(i), m.offset_stream);
  }
}

}  // namespace
