// Field-set splitting and record reads. Bodies are written out by hand
// (heads: id and length, two 16-bit words) and decoded from heap copies of
// exactly their size, so a read past a body is a heap overflow under ASan.
#include "frame/net/field_set_decoder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/number_type.h"
#include "frame/net/session_decoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/records/test_records.h"
#include "tests/support/vtable_slot.h"

namespace vadro::net {
namespace {

using test_support::test_record_tag;
using test_support::vzint_record;
using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A heap block holding exactly the given bytes.
class exact_copy {
 public:
  explicit exact_copy(const Bytes& b, std::size_t n) : data_(new char[n ? n : 1]), size_(n) {
    if (n) std::memcpy(data_.get(), b.data(), n);
  }
  explicit exact_copy(const Bytes& b) : exact_copy(b, b.size()) {}
  const char* data() const { return data_.get(); }
  int size() const { return static_cast<int>(size_); }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

// A one-member record with id 5, its description behind a static accessor
// as record types provide it, registered under five_tag.
constexpr int five_tag = 0x7F33;
struct five_record {
  int32_type v;
  static const field_describe* get_field_describe() {
    static const field_describe* d = [] {
      static field_describe desc;
      desc.init(5, sizeof(five_record), "five_record");
      desc.add_member("v", FT_INT32, offsetof(five_record, v), 4, 0);
      field_describe::register_field_describe(five_tag, &desc);
      return &desc;
    }();
    return d;
  }
};

// vzint_record {head 1, a 0, b -1, c 1, d 64, tail -2}, 13 bytes, and
// {head 5, a 300, b -64, c 63, d 0, tail 7}, 13 bytes.
const Bytes vz_small = {0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02,
                        0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
const Bytes vz_other = {0x00, 0x00, 0x00, 0x05, 0xD8, 0x04, 0x7F,
                        0x7E, 0x00, 0x00, 0x00, 0x00, 0x07};
const char* const vz_small_text = "vzint_record:{ head:1, a:0, b:-1, c:1, d:64, tail:-2 }";
const char* const vz_other_text = "vzint_record:{ head:5, a:300, b:-64, c:63, d:0, tail:7 }";

// A big-endian field: head and body.
Bytes be_field(std::uint16_t id, const Bytes& body) {
  const auto n = static_cast<std::uint16_t>(body.size());
  return Bytes{static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id),
               static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)} +
         body;
}

TEST(FieldSetDecoder, SplitsBodiesInEitherByteOrder) {
  struct Case {
    bool convert_endian;
    Bytes body;  // ids 5, 1, 5: values 7, an empty body, 9
  };
  const Case cases[] = {
      {true, {0x00, 0x05, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01,
              0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x00, 0x00, 0x09}},
      {false, {0x05, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00,
               0x00, 0x00, 0x05, 0x00, 0x04, 0x00, 0x09, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convert_endian);
    const exact_copy body(c.body);
    field_set_decoder d(c.convert_endian);
    ASSERT_EQ(d.decode(body.data(), body.size()), 20);
    EXPECT_EQ(d.get_buf(), body.data());
    EXPECT_EQ(d.get_len(), 20);
    ASSERT_EQ(d.field_count(), 3u);

    struct Entry {
      std::uint16_t id, len;
      int offset;
    };
    const Entry want[] = {{5, 4, 4}, {1, 0, 12}, {5, 4, 16}};
    auto itr = d.begin();
    for (const Entry& w : want) {
      ASSERT_NE(itr, d.end());
      EXPECT_EQ(d.field_id(itr), w.id);
      EXPECT_EQ(d.field_len(itr), w.len);
      EXPECT_EQ(d.field_buf(itr), body.data() + w.offset);
      ++itr;
    }
    EXPECT_EQ(itr, d.end());

    // By description the first entry with the id is found; later ones only
    // by iteration.
    five_record r;
    ASSERT_EQ(d.get_field(five_record::get_field_describe(), &r), 0);
    EXPECT_EQ(r.v.value, 7);
    ASSERT_EQ(d.get_field(r, std::next(d.begin(), 2)), 0);
    EXPECT_EQ(r.v.value, 9);
    ASSERT_EQ(d.get_field(five_record::get_field_describe(), &r, std::next(d.begin(), 2)), 0);
    EXPECT_EQ(r.v.value, 9);
    const field_set_decoder& cd = d;
    ASSERT_EQ(d.get_field(five_record::get_field_describe(), &r, cd.begin()), 0);
    EXPECT_EQ(r.v.value, 7);
    // At the end there is nothing to read.
    EXPECT_EQ(d.get_field(r, cd.end()), -1);
    EXPECT_EQ(d.get_field(five_record::get_field_describe(), &r, d.end()), -1);
    EXPECT_EQ(d.get_field(five_record::get_field_describe(), &r, cd.end()), -1);
  }
}

TEST(FieldSetDecoder, GetFieldByIdMatchesSixteenBitIdsOnly) {
  const exact_copy body(be_field(5, {0, 0, 0, 7}) + be_field(0x15, {}));
  field_set_decoder d(true);
  ASSERT_EQ(d.decode(body.data(), body.size()), body.size());
  struct Case {
    int id;
    int expect;
  };
  const Case cases[] = {{5, 0}, {0x10005, -1}, {6, -1}, {0x15, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    field_describe desc;
    desc.init(c.id, sizeof(five_record), "five_like");
    desc.add_member("v", FT_INT32, 0, 4, 0);
    five_record r;
    r.v = 99;
    EXPECT_EQ(d.get_field(&desc, &r), c.expect);
    // A found entry of id 0x15 is empty: too short for the record.
    EXPECT_EQ(r.v.value, c.expect == 0 ? 7 : (c.id == 0x15 ? 0 : 99));
  }
}

// A body cut anywhere inside its last field, head or body, fails, and the
// fields before it stay readable.
TEST(FieldSetDecoder, BodyCutInsideItsLastFieldKeepsTheEarlierOnes) {
  const Bytes whole = be_field(5, {0, 0, 0, 7}) + be_field(2, vz_small) + be_field(5, {0, 0, 0, 9});
  const int last = 8 + 17;
  ASSERT_EQ(static_cast<int>(whole.size()), last + 8);
  field_set_decoder d(true);
  for (int cut = last; cut <= static_cast<int>(whole.size()); ++cut) {
    SCOPED_TRACE(cut);
    const exact_copy body(whole, static_cast<std::size_t>(cut));
    const bool complete = cut == last || cut == static_cast<int>(whole.size());
    EXPECT_EQ(d.decode(body.data(), cut), complete ? cut : -1);
    EXPECT_EQ(d.get_buf(), body.data());
    EXPECT_EQ(d.get_len(), cut);
    ASSERT_EQ(d.field_count(), cut == static_cast<int>(whole.size()) ? 3u : 2u);
    five_record r;
    ASSERT_EQ(d.get_field(r, d.begin()), 0);
    EXPECT_EQ(r.v.value, 7);
    vzint_record v;
    ASSERT_EQ(d.get_field(v, std::next(d.begin())), 0);
    EXPECT_EQ(v.d.value, 64);
    EXPECT_EQ(v.tail.value, -2);
  }
}

TEST(FieldSetDecoder, EmptyAndNegativeBodies) {
  field_set_decoder d(true);
  const exact_copy one(be_field(5, {0, 0, 0, 7}));
  ASSERT_EQ(d.decode(one.data(), one.size()), one.size());
  ASSERT_EQ(d.field_count(), 1u);

  const exact_copy empty(Bytes{}, 0);
  EXPECT_EQ(d.decode(empty.data(), 0), 0);
  EXPECT_EQ(d.field_count(), 0u);
  EXPECT_EQ(d.begin(), d.end());
  EXPECT_EQ(d.get_buf(), empty.data());
  five_record r;
  EXPECT_EQ(d.get_field(five_record::get_field_describe(), &r), -1);

  ASSERT_EQ(d.decode(one.data(), one.size()), one.size());
  EXPECT_EQ(d.decode(one.data(), -1), -1);
  EXPECT_EQ(d.field_count(), 0u);
  EXPECT_EQ(d.get_len(), 0);
}

TEST(FieldSetDecoder, DecodeReplacesTheEntries) {
  field_set_decoder d(true);
  const exact_copy first(be_field(5, {0, 0, 0, 7}) + be_field(1, {}) + be_field(9, {1}));
  const exact_copy second(be_field(5, {0, 0, 0, 8}));
  ASSERT_EQ(d.decode(first.data(), first.size()), first.size());
  ASSERT_EQ(d.field_count(), 3u);
  ASSERT_EQ(d.decode(second.data(), second.size()), second.size());
  ASSERT_EQ(d.field_count(), 1u);
  EXPECT_EQ(d.get_buf(), second.data());
  EXPECT_EQ(d.get_len(), second.size());
  five_record r;
  ASSERT_EQ(d.get_field(five_record::get_field_describe(), &r), 0);
  EXPECT_EQ(r.v.value, 8);
}

// An entry shorter than its record is refused by every read form, whether
// it ends the body or another field follows whose bytes would complete it;
// the record is left cleared.
TEST(FieldSetDecoder, ShortEntryIsRefused) {
  const field_describe* desc = vzint_record::get_field_describe();
  for (std::size_t n = 0; n < vz_small.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut(vz_small.begin(), vz_small.begin() + static_cast<std::ptrdiff_t>(n));
    for (const Bytes& whole : {be_field(2, cut), be_field(2, cut) + be_field(5, {0, 0, 0, 7})}) {
      const exact_copy body(whole);
      field_set_decoder d(true);
      ASSERT_EQ(d.decode(body.data(), body.size()), body.size());
      vzint_record v;
      v.head = 3;
      v.tail = 4;
      EXPECT_EQ(d.get_field(desc, &v), -1);
      EXPECT_EQ(v.head.value, 0);
      EXPECT_EQ(v.tail.value, 0);
      EXPECT_EQ(d.get_field(v, d.begin()), -1);
      EXPECT_EQ(d.get_field(desc, &v, d.begin()), -1);
    }
  }
  // A fixed-width record one byte short.
  const field_describe* depth = test_support::depth_record::get_field_describe();
  const exact_copy body(be_field(3, Bytes(static_cast<std::size_t>(depth->stream_size() - 1), 0)));
  field_set_decoder d(true);
  ASSERT_EQ(d.decode(body.data(), body.size()), body.size());
  test_support::depth_record rec;
  EXPECT_EQ(d.get_field(rec, d.begin()), -1);
}

// Decodes body, an entry of T longer than T's wire form followed by a
// regular one, through every read form: the extra bytes are left unread.
template <typename T>
void expect_long_entry_reads(int tag, const Bytes& whole, std::uint16_t first_len,
                             bool (*is_first)(const T&), bool (*is_second)(const T&),
                             const std::string& text) {
  const exact_copy body(whole);
  field_set_decoder d(tag, true);
  ASSERT_EQ(d.decode(body.data(), body.size()), body.size());
  ASSERT_EQ(d.field_count(), 2u);
  ASSERT_EQ(d.field_len(d.begin()), first_len);
  const field_describe* desc = T::get_field_describe();
  const field_set_decoder& cd = d;
  T r;
  ASSERT_EQ(d.get_field(desc, &r), 0);
  EXPECT_TRUE(is_first(r));
  T by_itr;
  ASSERT_EQ(d.get_field(by_itr, cd.begin()), 0);
  EXPECT_TRUE(is_first(by_itr));
  T by_desc_itr;
  ASSERT_EQ(d.get_field(desc, &by_desc_itr, d.begin()), 0);
  EXPECT_TRUE(is_first(by_desc_itr));
  T second;
  ASSERT_EQ(d.get_field(desc, &second, std::next(cd.begin())), 0);
  EXPECT_TRUE(is_second(second));
  test_support::captured_log log;
  EXPECT_EQ(d.to_string(true, 0), text);
  EXPECT_EQ(log.text(), "");
}

// An entry may carry bytes past its record's wire form; they are ignored.
TEST(FieldSetDecoder, EntryLongerThanItsRecordReads) {
  const Bytes trailing = {0xEE, 0xEE};
  {
    SCOPED_TRACE("fixed record");
    expect_long_entry_reads<five_record>(
        five_tag, be_field(5, Bytes{0, 0, 0, 7} + trailing) + be_field(5, {0, 0, 0, 9}), 6,
        [](const five_record& r) { return r.v.value == 7; },
        [](const five_record& r) { return r.v.value == 9; },
        "[  five_record:{ v:7 },  five_record:{ v:9 }]");
  }
  {
    SCOPED_TRACE("compressed integers");
    expect_long_entry_reads<vzint_record>(
        test_record_tag, be_field(2, vz_small + trailing) + be_field(2, vz_other), 15,
        [](const vzint_record& r) {
          return r.head.value == 1 && r.a.value == 0 && r.b.value == -1 && r.c.value == 1 &&
                 r.d.value == 64 && r.tail.value == -2;
        },
        [](const vzint_record& r) {
          return r.head.value == 5 && r.a.value == 300 && r.b.value == -64 && r.c.value == 63 &&
                 r.d.value == 0 && r.tail.value == 7;
        },
        std::string("[  ") + vz_small_text + ",  " + vz_other_text + "]");
  }
}

// Descriptions under a tag of this test: one whose record is larger than
// the text scratch, one exactly its size.
constexpr int big_tag = 0x7F32;
const bool big_registered = [] {
  static field_describe too_big, edge;
  too_big.init(1, 16385, "too_big_record");
  too_big.add_member("v", FT_INT32, 16380, 4, 0);
  edge.init(2, 16384, "edge_record");
  edge.add_member("v", FT_INT32, 16380, 4, 0);
  field_describe::register_field_describe(big_tag, &too_big);
  field_describe::register_field_describe(big_tag, &edge);
  return true;
}();

TEST(FieldSetDecoder, TextOfTheEntries) {
  const Bytes a = be_field(2, vz_small);
  const Bytes b = be_field(2, vz_other);
  const Bytes unknown = be_field(0x77, {1, 2, 3});
  const Bytes short_entry = be_field(2, Bytes(vz_small.begin(), vz_small.begin() + 5));
  const std::string sa = vz_small_text, sb = vz_other_text;
  struct Case {
    const char* name;
    int tag;
    Bytes body;
    bool in_one_line;
    int indent;
    std::string text;
    const char* level;  // of the line expected in the log, if any
    std::string log;    // that line, after its prefix
  };
  const Case cases[] = {
      {"two records", test_record_tag, a + b, false, 0, "[\n  " + sa + ",\n  " + sb + "\n]",
       nullptr, ""},
      {"one line", test_record_tag, a + b, true, 0, "[  " + sa + ",  " + sb + "]", nullptr, ""},
      {"indented", test_record_tag, a + b, false, 1, "  [\n    " + sa + ",\n    " + sb + "\n  ]",
       nullptr, ""},
      {"negative indent as none", test_record_tag, a, true, -3, "[  " + sa + "]", nullptr, ""},
      {"unknown id first", test_record_tag, unknown + a + b, false, 0,
       "[\n  " + sa + ",\n  " + sb + "\n]", "ERROR",
       "field_set_decoder::to_string, no fieldid[0X0077] defined, field_tag[7F01]\n"},
      {"unknown id between", test_record_tag, a + unknown + b, true, 2,
       "    [      " + sa + ",      " + sb + "    ]", "ERROR",
       "field_set_decoder::to_string, no fieldid[0X0077] defined, field_tag[7F01]\n"},
      {"short entry first", test_record_tag, short_entry + b, false, 0, "[\n  " + sb + "\n]",
       "WARN ", "field_set_decoder::to_string, bad field, fieldid[0X0002], len[5]\n"},
      {"no tag set", 0, a, false, 0, "[\n\n]", "ERROR",
       "field_set_decoder::to_string, no fieldid[0X0002] defined, field_tag[0000]\n"},
      {"empty body", test_record_tag, {}, false, 0, "[\n\n]", nullptr, ""},
      {"empty body, one line", test_record_tag, {}, true, 1, "  [  ]", nullptr, ""},
      {"record larger than the scratch", big_tag,
       be_field(1, {0, 0, 0, 7}) + be_field(2, {0, 0, 0, 8}), false, 0,
       "[\n  edge_record:{ v:8 }\n]", "WARN ",
       "field_set_decoder::to_string, record too large, fieldid[0X0001], size[16385]\n"},
  };
  ASSERT_TRUE(big_registered);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const exact_copy body(c.body);
    field_set_decoder d(c.tag, true);
    EXPECT_EQ(d.field_tag(), c.tag);
    ASSERT_EQ(d.decode(body.data(), body.size()), body.size());
    test_support::captured_log log;
    EXPECT_EQ(d.to_string(c.in_one_line, c.indent), c.text);
    if (c.level) {
      EXPECT_EQ(log.count(c.level, c.log), 1) << log.text();
    }
  }
}

TEST(FieldSetDecoder, TagCanBeSetLater) {
  field_set_decoder d(true);
  EXPECT_EQ(d.field_tag(), 0);
  d.field_tag(test_record_tag);
  EXPECT_EQ(d.field_tag(), test_record_tag);
  const exact_copy body(be_field(2, vz_small));
  ASSERT_EQ(d.decode(body.data(), body.size()), body.size());
  EXPECT_EQ(d.to_string(true, 0), std::string("[  ") + vz_small_text + "]");
}

// Packet decoders implement the session interface and this class in one
// object: their decode finds the packet, then splits its body by calling
// field_set_decoder::decode, and their accessors answer for the packet.
class framed_decoder : public session_decoder, public field_set_decoder {
 public:
  framed_decoder() : field_set_decoder(false) {
    convert_endian_ = true;
    field_tag_ = test_record_tag;
  }
  // A 2-byte big-endian body length, then the body.
  int decode(const char* buf, int len) override {
    if (len < 2) return 0;
    const int body = (static_cast<unsigned char>(buf[0]) << 8) | static_cast<unsigned char>(buf[1]);
    if (len < 2 + body) return 0;
    frame_ = buf;
    frame_len_ = 2 + body;
    return field_set_decoder::decode(buf + 2, body) < 0 ? -1 : frame_len_;
  }
  const char* get_buf() const override { return frame_; }
  int get_len() const override { return frame_len_; }
  std::uint32_t get_seqno() const override { return 0; }
  bool is_heartbeat() const override { return false; }
  bool is_request() const override { return false; }
  bool is_response() const override { return true; }
  std::string to_string(bool in_one_line, int indent) const override {
    return field_set_decoder::to_string(in_one_line, indent + 2);
  }

 private:
  const char* frame_ = nullptr;
  int frame_len_ = 0;
};

TEST(FieldSetDecoder, PacketDecoderSplitsItsBodyThroughTheBase) {
  const Bytes body = be_field(2, vz_small) + be_field(5, {0, 0, 0, 7});
  const exact_copy frame(Bytes{0x00, static_cast<unsigned char>(body.size())} + body);
  framed_decoder fd;
  field_set_decoder& as_fields = fd;
  session_decoder& as_session = fd;
  for (int round = 0; round < 2; ++round) {
    const int rc = round == 0 ? as_fields.decode(frame.data(), frame.size())
                              : as_session.decode(frame.data(), frame.size());
    ASSERT_EQ(rc, frame.size());
    EXPECT_EQ(as_fields.get_buf(), frame.data());
    EXPECT_EQ(as_fields.get_len(), frame.size());
    ASSERT_EQ(fd.field_count(), 2u);
    EXPECT_EQ(fd.field_buf(fd.begin()), frame.data() + 2 + 4);
    five_record r;
    ASSERT_EQ(fd.get_field(five_record::get_field_describe(), &r), 0);
    EXPECT_EQ(r.v.value, 7);
    EXPECT_EQ(as_session.to_string(true, 0), std::string("    [      ") + vz_small_text + "    ]");
  }
}

// Packet decoders override these slots; their order is fixed, with the two
// destructor entries first.
TEST(FieldSetDecoder, VirtualOperationsSitInTheirSlots) {
  EXPECT_TRUE(std::has_virtual_destructor_v<field_set_decoder>);
  EXPECT_EQ(test_support::vtable_slot(&field_set_decoder::decode), 2);
  EXPECT_EQ(test_support::vtable_slot(&field_set_decoder::get_buf), 3);
  EXPECT_EQ(test_support::vtable_slot(&field_set_decoder::get_len), 4);
}

}  // namespace
}  // namespace vadro::net
