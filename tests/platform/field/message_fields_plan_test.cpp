// Every platform record type decodes and encodes through its compiled plan
// exactly as member by member (random records, both byte orders, short
// entries refused), and the reference bytes that gen_field_golden.py packs
// with struct read back to the same record either way.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"
#include "platform/field/field_types.h"
#include "platform/field/message_fields.h"
#include "tests/support/plan_check.h"
#include "tests/support/python_script.h"

namespace {

using vadro::field_describe;
using vadro::quillmar::message_field_tag;
using vadro::quillmar::table_key_tag;

std::vector<const field_describe*> platform_types() {
  std::vector<const field_describe*> out;
  for (int id = 1; id <= 0x13; ++id) out.push_back(field_describe::get_field_describe(message_field_tag, id));
  for (int id = 0x1001; id <= 0x1006; ++id) out.push_back(field_describe::get_field_describe(table_key_tag, id));
  out.push_back(field_describe::get_field_describe(table_key_tag, 1));
  return out;
}

TEST(MessageFieldsPlan, EveryTypeMatchesMemberByMember) {
  std::mt19937 rng(1016);
  for (const field_describe* d : platform_types()) {
    ASSERT_NE(d, nullptr);
    vadro::test_support::expect_plan_matches_members(*d, rng, 100);
  }
}

std::string reference_bytes(const char* which) {
  std::string hex;
  if (!vadro::test_support::run_python_script(
          vadro::test_support::script_beside(__FILE__, "gen_field_golden.py"), which, &hex)) {
    ADD_FAILURE() << hex;
    return {};
  }
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(MessageFieldsPlan, ReferenceBytesReadTheSameEitherWay) {
  const struct {
    const char* which;
    const field_describe* d;
  } cases[] = {
      {"depth", vadro::quillmar::depth_market_data_field::get_field_describe()},
      {"login", vadro::quillmar::req_user_login_field::get_field_describe()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    const std::string wire = reference_bytes(c.which);
    ASSERT_EQ(static_cast<int>(wire.size()), c.d->stream_size());
    std::vector<char> planned(static_cast<std::size_t>(c.d->struct_size()), 0x11);
    std::vector<char> members(planned.size(), 0x22);
    ASSERT_EQ(c.d->init_from_stream(wire.data(), wire.size(), planned.data(), true),
              c.d->stream_size());
    ASSERT_EQ(c.d->init_from_stream_by_members(wire.data(), wire.size(), members.data(), true),
              c.d->stream_size());
    EXPECT_EQ(planned, members);
    std::string out(static_cast<std::size_t>(c.d->max_stream_size()), '\0');
    int len = 0;
    c.d->output_to_stream(planned.data(), out.data(), &len, true);
    ASSERT_EQ(len, c.d->stream_size());
    out.resize(static_cast<std::size_t>(len));
    EXPECT_EQ(out, wire);
  }
}

}  // namespace
