// Field-set appends. Expected bytes are written out by hand from the head
// layout (id, length: two 16-bit words) and the record wire form; areas are
// heap blocks of exactly the room given, so a write past the room is a heap
// overflow under ASan.
#include "frame/net/field_set_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/net/session_encoder.h"
#include "tests/support/captured_log.h"
#include "tests/support/records/test_records.h"
#include "tests/support/vtable_slot.h"

namespace vadro::net {
namespace {

using test_support::all_types_record;
using test_support::vzint_record;
using Bytes = std::vector<unsigned char>;

constexpr unsigned char fill = 0x5A;

Bytes written(const field_set_encoder& e) {
  const auto* p = reinterpret_cast<const unsigned char*>(e.get_buf());
  return Bytes(p, p + e.get_len());
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

vzint_record small_vzint() {
  vzint_record r;
  r.head = 1;
  r.a = 0;
  r.b = -1;
  r.c = 1;
  r.d = 64;
  r.tail = -2;
  return r;
}

// Every compressed integer at its longest, 10 bytes.
vzint_record longest_vzint() {
  vzint_record r;
  r.head = 1;
  r.a = r.b = r.c = r.d = std::numeric_limits<std::int64_t>::min();
  r.tail = -2;
  return r;
}

// The compressed integer at 10 bytes and the FT_VSTRING at its capacity
// plus terminator: 3 bytes beyond the declared wire size.
all_types_record longest_all_types() {
  all_types_record r{};
  r.vz = std::numeric_limits<std::int64_t>::min();
  r.vs.set_value("abcdefghijkl");
  return r;
}

const Bytes longest_vzint_varint = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};

TEST(FieldSetEncoder, HeadsAndBodiesInEitherByteOrder) {
  const Bytes raw_body = {0xAA, 0xBB, 0xCC};
  struct Case {
    bool convert_endian;
    Bytes record_field;  // small_vzint()
    Bytes raw_field;     // id 0x1234, raw_body
    Bytes complete;      // a complete field given with its head: id 0x0102, body 0xEE
  };
  const Case cases[] = {
      {true,
       {0x00, 0x02, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x80, 0x01, 0xFF, 0xFF,
        0xFF, 0xFE},
       {0x12, 0x34, 0x00, 0x03, 0xAA, 0xBB, 0xCC},
       {0x01, 0x02, 0x00, 0x01, 0xEE}},
      {false,
       {0x02, 0x00, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x80, 0x01, 0xFE, 0xFF,
        0xFF, 0xFF},
       {0x34, 0x12, 0x03, 0x00, 0xAA, 0xBB, 0xCC},
       {0x02, 0x01, 0x01, 0x00, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convert_endian);
    std::vector<char> area(64, static_cast<char>(fill));
    field_set_encoder e(area.data(), static_cast<int>(area.size()), c.convert_endian);
    ASSERT_EQ(e.set_field(small_vzint()), 0);
    ASSERT_EQ(e.set_field(0x1234, raw_body.data(), 3, c.convert_endian), 0);
    ASSERT_EQ(e.set_field(c.complete.data(), static_cast<int>(c.complete.size())), 0);
    EXPECT_EQ(written(e), c.record_field + c.raw_field + c.complete);
    EXPECT_EQ(e.field_count(), 3);
    EXPECT_EQ(e.get_buf(), area.data());
    // Nothing beyond the field set is touched.
    for (std::size_t i = static_cast<std::size_t>(e.get_len()); i < area.size(); ++i)
      ASSERT_EQ(static_cast<unsigned char>(area[i]), fill) << i;

    // The description form writes what the record form writes.
    std::vector<char> again(64);
    field_set_encoder d(again.data(), 64, c.convert_endian);
    const vzint_record r = small_vzint();
    ASSERT_EQ(d.set_field(vzint_record::get_field_describe(), &r), 0);
    EXPECT_EQ(written(d), c.record_field);
  }
}

// One append form with the body size it needs counted against the room.
struct append_form {
  const char* name;
  int need;  // head and largest body
  std::function<int(field_set_encoder&)> append;
};

std::vector<append_form> append_forms() {
  static const Bytes body(9, 0x11);
  static const Bytes complete = {0x00, 0x07, 0x00, 0x02, 0x01, 0x02};
  const int all_types_need = 4 + all_types_record::describe().stream_size() + 2 + 1;
  return {
      {"record, compressed integers at 10 bytes", 4 + 48,
       [](field_set_encoder& e) { return e.set_field(longest_vzint()); }},
      {"record, every variable member at its longest", all_types_need,
       [](field_set_encoder& e) { return e.set_field(longest_all_types()); }},
      {"record by description", 4 + 48,
       [](field_set_encoder& e) {
         static const vzint_record r = longest_vzint();
         return e.set_field(vzint_record::get_field_describe(), &r);
       }},
      {"by id", 4 + 9, [](field_set_encoder& e) { return e.set_field(7, body.data(), 9, true); }},
      {"by id, empty body", 4,
       [](field_set_encoder& e) { return e.set_field(7, nullptr, 0, true); }},
      {"complete fields", 6, [](field_set_encoder& e) { return e.set_field(complete.data(), 6); }},
  };
}

// A field that would end exactly at the end of the room is refused; one
// byte more room takes it. The areas are exact, so an append that wrote
// more than it counted would overflow.
TEST(FieldSetEncoder, RoomTestIsStrictForEveryForm) {
  const Bytes first = {0x00, 0x09, 0x00, 0x01, 0x42};  // already in the set
  for (const append_form& form : append_forms()) {
    SCOPED_TRACE(form.name);
    for (int extra : {0, 1}) {
      const int max_len = static_cast<int>(first.size()) + form.need + extra;
      std::vector<char> area(static_cast<std::size_t>(max_len), static_cast<char>(fill));
      field_set_encoder e(area.data(), max_len, true);
      ASSERT_EQ(e.set_field(first.data(), static_cast<int>(first.size())), 0);
      test_support::captured_log log;
      const int rc = form.append(e);
      if (extra == 0) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(e.get_len(), 5);
        EXPECT_EQ(e.field_count(), 1);
        for (std::size_t i = first.size(); i < area.size(); ++i)
          ASSERT_EQ(static_cast<unsigned char>(area[i]), fill) << i;
        EXPECT_EQ(log.count("DEBUG", "field_set::set_field, not enough buffer, max_len[" +
                                         std::to_string(max_len) + "], streamsize["),
                  1)
            << log.text();
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(e.field_count(), 2);
        EXPECT_LE(e.get_len(), max_len - 1);
      }
    }
  }
}

// The room is counted with the longest form a record can take, not its
// declared wire size: with room for the declared 44 bytes but not for the
// 52 that four smallest 64-bit values take, the append is refused; with 53
// it is written, its head giving the bytes actually written.
TEST(FieldSetEncoder, CompressedIntegersCountTheirLongestForm) {
  ASSERT_EQ(vzint_record::describe().stream_size(), 40);
  for (int max_len = 4 + 40 + 1; max_len <= 4 + 48 + 1; ++max_len) {
    SCOPED_TRACE(max_len);
    std::vector<char> area(static_cast<std::size_t>(max_len));
    field_set_encoder e(area.data(), max_len, true);
    const int rc = e.set_field(longest_vzint());
    if (max_len <= 52) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(e.get_len(), 0);
      continue;
    }
    ASSERT_EQ(rc, 0);
    const Bytes want = Bytes{0x00, 0x02, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01} +
                       longest_vzint_varint + longest_vzint_varint + longest_vzint_varint +
                       longest_vzint_varint + Bytes{0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(written(e), want);
  }
  // Small values take fewer bytes than declared; the head says how many.
  std::vector<char> area(64);
  field_set_encoder e(area.data(), 64, true);
  ASSERT_EQ(e.set_field(small_vzint()), 0);
  EXPECT_EQ(e.get_len(), 4 + 13);
  EXPECT_EQ(static_cast<unsigned char>(area[3]), 13);
}

TEST(FieldSetEncoder, RefusedAppendsLeaveTheSetAsItWas) {
  const Bytes body = {1, 2, 3};
  struct Case {
    const char* name;
    std::function<int(field_set_encoder&)> append;
    const char* level;
    std::string line;  // the log line's text after the prefix
  };
  const Case cases[] = {
      {"byte order unlike the encoder's, room left",
       [&](field_set_encoder& e) { return e.set_field(0x1234, body.data(), 3, false); },
       "DEBUG", "field_set::set_field, conflicate endian fieldid[0X1234]\n"},
      {"negative length of complete fields",
       [&](field_set_encoder& e) { return e.set_field(body.data(), -1); },
       "WARN ", "field_set::set_field, bad stream length[-1]\n"},
      {"no room for the record",
       [](field_set_encoder& e) {
         e.reset(e.get_buf(), 20);
         return e.set_field(small_vzint());
       },
       "DEBUG", "field_set::set_field, not enough buffer, max_len[20], streamsize[40]\n"},
      {"no room for the raw body",
       [&](field_set_encoder& e) {
         e.reset(e.get_buf(), 7);
         return e.set_field(0x1234, body.data(), 3, true);
       },
       "DEBUG", "field_set::set_field, not enough buffer, max_len[7], streamsize[3]\n"},
      {"no room for the complete fields",
       [&](field_set_encoder& e) {
         e.reset(e.get_buf(), 3);
         return e.set_field(body.data(), 3);
       },
       "DEBUG", "field_set::set_field, not enough buffer, max_len[3], streamsize[3]\n"},
      {"negative room is no room",
       [&](field_set_encoder& e) {
         e.reset(e.get_buf(), -5);
         return e.set_field(body.data(), 0);
       },
       "DEBUG", "field_set::set_field, not enough buffer, max_len[0], streamsize[0]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> area(64, static_cast<char>(fill));
    field_set_encoder e(area.data(), 64, true);
    test_support::captured_log log;
    const int len = e.get_len();
    EXPECT_EQ(c.append(e), -1);
    EXPECT_EQ(e.get_len(), len);
    EXPECT_EQ(e.field_count(), 0);
    for (char ch : area) ASSERT_EQ(static_cast<unsigned char>(ch), fill);
    EXPECT_EQ(log.count(c.level, c.line), 1) << log.text();
  }
}

TEST(FieldSetEncoder, WithoutAreaEveryAppendIsRefused) {
  field_set_encoder e(true);
  EXPECT_EQ(e.get_buf(), nullptr);
  const Bytes body = {1};
  test_support::captured_log log;
  EXPECT_EQ(e.set_field(small_vzint()), -1);
  EXPECT_EQ(e.set_field(1, body.data(), 1, true), -1);
  EXPECT_EQ(e.set_field(body.data(), 0), -1);
  EXPECT_EQ(e.get_len(), 0);
  EXPECT_EQ(e.field_count(), 0);
  EXPECT_EQ(
      log.count("DEBUG", "field_set::set_field, not enough buffer, max_len[0], streamsize[40]\n"),
      1)
      << log.text();

  // An area given later makes appends possible; reset starts a new set.
  std::vector<char> area(16);
  e.reset(area.data(), 16);
  ASSERT_EQ(e.set_field(1, body.data(), 1, true), 0);
  EXPECT_EQ(e.field_count(), 1);
  e.reset(area.data() + 8, 8);
  EXPECT_EQ(e.get_buf(), area.data() + 8);
  EXPECT_EQ(e.get_len(), 0);
  EXPECT_EQ(e.field_count(), 0);
}

// The head's length is 16 bits: a record that writes more than 65535 bytes
// is refused rather than sent with a cut length. What counts is the bytes
// written, not the declared size.
TEST(FieldSetEncoder, FieldLongerThanSixteenBitsIsRefused) {
  struct Case {
    EMemberType type;
    int capacity;
    int text;  // characters held
    int expect;
    int body;  // bytes written when accepted
  };
  const Case cases[] = {
      {FT_STRING, 65535, 0, 0, 65535},
      {FT_STRING, 65536, 0, -1, 0},
      {FT_VSTRING, 65534, 65534, 0, 65535},
      {FT_VSTRING, 65535, 65535, -1, 0},
      {FT_VSTRING, 70000, 2, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    const int len_offset = (c.capacity + 1 + 3) / 4 * 4;
    field_describe d;
    d.init(0x99, len_offset + 4, "long_record");
    d.add_member("s", c.type, 0, c.capacity, static_cast<std::uint64_t>(len_offset));
    ASSERT_EQ(d.member_count(), 1);
    std::vector<char> rec(static_cast<std::size_t>(len_offset + 4), 0);
    std::memset(rec.data(), 'x', static_cast<std::size_t>(c.text));

    const int max_len = 80000;
    std::vector<char> area(max_len);
    field_set_encoder e(area.data(), max_len, true);
    test_support::captured_log log;
    EXPECT_EQ(e.set_field(&d, rec.data()), c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(e.get_len(), 4 + c.body);
      EXPECT_EQ(e.field_count(), 1);
      EXPECT_EQ(static_cast<unsigned char>(area[2]), (c.body >> 8) & 0xFF);
      EXPECT_EQ(static_cast<unsigned char>(area[3]), c.body & 0xFF);
    } else {
      EXPECT_EQ(e.get_len(), 0);
      EXPECT_EQ(e.field_count(), 0);
      EXPECT_NE(
          log.text().find("field_set::set_field, field too long, fieldid[0X0099], len[65536]\n"),
          std::string::npos)
          << log.text();
    }
  }
}

// A run of complete fields may hold more than 65535 bytes in all: each of
// its fields carries its own head.
TEST(FieldSetEncoder, CompleteFieldsMayExceedSixteenBitsInAll) {
  Bytes run;
  for (int i = 0; i < 2; ++i) {
    run.insert(run.end(), {0x00, 0x01, 0xFF, 0xF0});
    run.insert(run.end(), 0xFFF0, 0x33);
  }
  std::vector<char> area(run.size() + 1);
  field_set_encoder e(area.data(), static_cast<int>(area.size()), true);
  ASSERT_EQ(e.set_field(run.data(), static_cast<int>(run.size())), 0);
  EXPECT_EQ(written(e), run);
  EXPECT_EQ(e.field_count(), 1);
}

// Packet encoders derive from the session codec interface and from this
// class, and set the protected fields themselves.
class framed_encoder : public session_encoder, public field_set_encoder {
 public:
  framed_encoder() : field_set_encoder(true) {}
  // The set is built behind a 2-byte length; the last byte is kept free.
  void start(char* packet, int size) {
    packet_ = packet;
    reset(packet + 2, size - 2);
    max_len_ -= 1;
  }
  void encode() override {
    packet_[0] = static_cast<char>(field_set_encoder::get_len() >> 8);
    packet_[1] = static_cast<char>(field_set_encoder::get_len());
  }
  void heartbeat() override {}
  const char* get_buf() const override { return packet_; }
  int get_len() const override { return 2 + field_set_encoder::get_len(); }

 private:
  char* packet_ = nullptr;
};

TEST(FieldSetEncoder, PacketEncoderSetsTheFieldsItself) {
  std::vector<char> packet(2 + 4 + 3 + 2, static_cast<char>(fill));
  framed_encoder e;
  e.start(packet.data(), static_cast<int>(packet.size()));
  const Bytes body = {7, 8, 9};
  ASSERT_EQ(e.set_field(0x0A0B, body.data(), 3, true), 0);
  EXPECT_EQ(e.set_field(0x0A0B, body.data(), 0, true), -1);  // only 1 byte left, kept free
  e.encode();
  session_encoder& s = e;
  const auto* p = reinterpret_cast<const unsigned char*>(s.get_buf());
  EXPECT_EQ(Bytes(p, p + s.get_len()), (Bytes{0x00, 0x07, 0x0A, 0x0B, 0x00, 0x03, 7, 8, 9}));
}

// Only the destructor is virtual: packet encoders hide the accessors with
// their own, and an append costs no indirect call.
TEST(FieldSetEncoder, OnlyTheDestructorIsVirtual) {
  EXPECT_TRUE(std::has_virtual_destructor_v<field_set_encoder>);
  EXPECT_EQ(test_support::vtable_slot(&field_set_encoder::get_buf), -1);
  EXPECT_EQ(test_support::vtable_slot(&field_set_encoder::get_len), -1);
  EXPECT_EQ(test_support::vtable_slot(&field_set_encoder::reset), -1);
}

}  // namespace
}  // namespace vadro::net
