// Record types built on the record templates: loading, forwarding to the
// description, and the few operations of the templates' own. Records that
// are compared byte for byte are filled through memcpy from a sample, so
// that their padding is equal too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/field_id_type.h"
#include "frame/field/number_type.h"
#include "frame/field/string_type.h"
#include "tests/support/captured_log.h"
#include "tests/support/records/quote_records.h"

namespace {

using vadro::field_describe;
using vadro::test_support::captured_log;
using vadro::test_support::quote_key;
using vadro::test_support::quote_key_tag;
using vadro::test_support::quote_message_tag;
using vadro::test_support::quote_record;

constexpr int counted_tag = 0x7F04;

// Defined in this file, and counts the runs of its define_field.
struct counted_record : vadro::field_id_type<0x1234, counted_record> {
  vadro::int32_type a;
  vadro::string_type<4> b;
};
int counted_defines = 0;

}  // namespace

namespace vadro {
template <>
void field_template<counted_record>::define_field() {
  ++counted_defines;
  FieldDescribe.init(counted_record::FIELD_ID, sizeof(counted_record), "counted");
  add_member<int32_type>("a", offsetof(counted_record, a));
  add_member<string_type<4>>("b", offsetof(counted_record, b));
  field_describe::register_field_describe(counted_tag, &FieldDescribe);
}
}  // namespace vadro

namespace {

// The templates add no bytes: a record is its members and starts with the
// first one.
static_assert(std::is_empty_v<vadro::field_template<quote_record>>);
static_assert(std::is_standard_layout_v<quote_record>);
static_assert(offsetof(quote_record, instrument_id) == 0);
struct plain_key {
  vadro::string_type<8> instrument_id;
  vadro::int32_type trading_day;
};
static_assert(sizeof(quote_key) == sizeof(plain_key));
static_assert(quote_record::FIELD_ID == 1 && quote_key::FIELD_ID == 1);
static_assert(counted_record::FIELD_ID == 0x1234);

// What load-time code of this program unit saw when it used the record types
// before any of their own loading ran: the priority runs it ahead of every
// initializer without one, in this unit and in quote_records.cpp.
struct early_view {
  int defines_before = -1;
  int defines_after = -1;
  int counted_members = -1;
  int quote_id = -1;
  int quote_members = -1;
  const field_describe* quote_registered = nullptr;
  const field_describe* quote_own = nullptr;
  std::string quote_text;
};

early_view look_early() {
  early_view v;
  v.defines_before = counted_defines;
  v.counted_members = counted_record::get_field_describe()->member_count();
  v.defines_after = counted_defines;
  v.quote_id = quote_record::ID();
  v.quote_own = quote_record::get_field_describe();
  v.quote_members = v.quote_own->member_count();
  v.quote_registered = field_describe::get_field_describe(quote_message_tag, 1);
  quote_record r;
  r.init();
  r.volume = 7;
  v.quote_text = r.to_string();
  return v;
}

__attribute__((init_priority(101))) const early_view early = look_early();

// The sample quote, built on zeroed bytes.
void fill_sample(quote_record& r) {
  quote_record::FieldDescribe.init(&r);
  r.instrument_id.set_value("IF2406");
  r.last_price = 3512.4;
  r.volume = 120;
  r.sequence = 300;  // two bytes on the wire
  r.note.set_value("open");
}

void copy_bytes(quote_record& to, const quote_record& from) {
  std::memcpy(static_cast<void*>(&to), &from, sizeof(to));
}

std::string bytes_of(const void* p, std::size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

// Everything written to a fresh temporary file by write.
std::string written(const std::function<void(FILE*)>& write) {
  FILE* f = std::tmpfile();
  if (!f) return "no temporary file";
  write(f);
  std::fflush(f);
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  std::fclose(f);
  return out;
}

// The message part of each line logged by run, without the log's prefix.
std::string logged(const std::function<void()>& run) {
  captured_log log;
  run();
  std::istringstream in(log.text());
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" DEBUG ");
    out += (at == std::string::npos ? line : line.substr(at + 7)) + "\n";
  }
  return out;
}

// Text written into a buffer with its reported length.
std::string in_buffer(const char* buf, int len) {
  return std::to_string(len) + ":" + std::string(buf, static_cast<std::size_t>(len));
}

std::vector<char> wire_of(const quote_record& r, bool convert_endian) {
  const field_describe& d = quote_record::FieldDescribe;
  std::vector<char> out(static_cast<std::size_t>(d.max_stream_size()));
  int len = 0;
  d.output_to_stream(&r, out.data(), &len, convert_endian);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

TEST(FieldTemplate, LoadedBeforeMainWhenUsedFromLoadTimeCode) {
  // The first use ran define_field, once, before this unit's own loading.
  EXPECT_EQ(early.defines_before, 0);
  EXPECT_EQ(early.defines_after, 1);
  EXPECT_EQ(early.counted_members, 2);
  EXPECT_EQ(counted_defines, 1);
  // quote_record's define_field lives in another program unit.
  EXPECT_EQ(early.quote_id, 1);
  EXPECT_EQ(early.quote_members, 5);
  EXPECT_EQ(early.quote_own, &quote_record::FieldDescribe);
  EXPECT_EQ(early.quote_registered, &quote_record::FieldDescribe);
  EXPECT_EQ(early.quote_text,
            "quote_record:{ instrument_id:\"\", last_price:0.00000000, volume:7, "
            "sequence:0, note:\"\" }");
  // Loading later did not build the description again.
  EXPECT_EQ(quote_record::FieldDescribe.member_count(), 5);
}

TEST(FieldTemplate, IdNameAndRegistrationUnderTheTagOfDefineField) {
  struct row {
    const char* type;
    int field_id;
    int id;
    const char* name;
    const field_describe* own;
    const field_describe* described;
    int tag;
    int members;
    int struct_size;
  };
  const row rows[] = {
      {"quote_record", quote_record::FIELD_ID, quote_record::ID(), quote_record::NAME(),
       &quote_record::FieldDescribe, quote_record::get_field_describe(), quote_message_tag, 5,
       static_cast<int>(sizeof(quote_record))},
      {"quote_key", quote_key::FIELD_ID, quote_key::ID(), quote_key::NAME(),
       &quote_key::FieldDescribe, quote_key::get_field_describe(), quote_key_tag, 2,
       static_cast<int>(sizeof(quote_key))},
      {"counted", counted_record::FIELD_ID, counted_record::ID(), counted_record::NAME(),
       &counted_record::FieldDescribe, counted_record::get_field_describe(), counted_tag, 2,
       static_cast<int>(sizeof(counted_record))},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(r.id, r.field_id);
    EXPECT_EQ(r.described, r.own);
    EXPECT_EQ(r.own->field_id(), r.field_id);
    EXPECT_EQ(r.own->member_count(), r.members);
    EXPECT_EQ(r.own->struct_size(), r.struct_size);
    EXPECT_EQ(field_describe::get_field_describe(r.tag, r.field_id), r.own);
    EXPECT_EQ(field_describe::get_field_describe(r.tag, r.name), r.own);
  }
  // The name is define_field's, not the type's; ids repeat across tags.
  EXPECT_STREQ(quote_key::NAME(), "quote_key_index");
  EXPECT_NE(field_describe::get_field_describe(quote_message_tag, 1),
            field_describe::get_field_describe(quote_key_tag, 1));
}

TEST(FieldTemplate, RecordAddressIsItsFirstMember) {
  quote_record r;
  EXPECT_EQ(static_cast<const void*>(&r), static_cast<const void*>(&r.instrument_id));
}

// Each forward against the description operation it names, on a second
// record with the same bytes: same result, same record bytes afterwards.
TEST(FieldTemplate, EveryForwardGivesTheDescriptionsResult) {
  using rec = quote_record;
  const field_describe& d = quote_record::FieldDescribe;
  quote_record other;
  fill_sample(other);
  other.volume = 9;
  other.note.set_value("other");
  const std::vector<char> wire_be = wire_of(other, true);
  const std::vector<char> wire_le = wire_of(other, false);
  const int wire_len = static_cast<int>(wire_be.size());
  const char* csv = "IF2407,3600.50,7,1000,close";
  const char* json = "{\"instrument_id\":\"IF2409\",\"volume\":3}";
  const std::vector<int> indexs = {4, 2};

  struct forward {
    const char* name;
    std::function<std::string(rec&)> via_record;
    std::function<std::string(const field_describe&, rec&)> via_describe;
  };
  using S = std::string;
  const forward forwards[] = {
      {"ID", [](rec&) { return std::to_string(rec::ID()); },
       [](const field_describe& f, rec&) { return std::to_string(f.field_id()); }},
      {"NAME", [](rec&) { return S(rec::NAME()); },
       [](const field_describe& f, rec&) { return S(f.name()); }},
      {"stream_size", [](rec& r) { return std::to_string(r.stream_size()); },
       [](const field_describe& f, rec&) { return std::to_string(f.stream_size()); }},
      {"output_name_to_csv",
       [](rec&) {
         char buf[24];
         int len = -1;
         rec::output_name_to_csv(buf, &len, sizeof(buf));
         return in_buffer(buf, len);
       },
       [](const field_describe& f, rec&) {
         char buf[24];
         int len = -1;
         f.output_name_to_csv(buf, &len, sizeof(buf));
         return in_buffer(buf, len);
       }},
      {"writeCSVHead", [](rec&) { return written([](FILE* f) { rec::writeCSVHead(f); }); },
       [](const field_describe& f, rec&) {
         return written([&](FILE* file) { f.output_name_to_csv(file); });
       }},
      {"init",
       [](rec& r) {
         r.init();
         return S();
       },
       [](const field_describe& f, rec& r) {
         f.init(&r);
         return S();
       }},
      {"init_from_stream(buf, true)",
       [&](rec& r) {
         r.init_from_stream(wire_be.data(), true);
         return S();
       },
       [&](const field_describe& f, rec& r) {
         f.init_from_stream(wire_be.data(), &r, true);
         return S();
       }},
      {"init_from_stream(buf, false)",
       [&](rec& r) {
         r.init_from_stream(wire_le.data(), false);
         return S();
       },
       [&](const field_describe& f, rec& r) {
         f.init_from_stream(wire_le.data(), &r, false);
         return S();
       }},
      {"init_from_stream(buf, len, true)",
       [&](rec& r) { return std::to_string(r.init_from_stream(wire_be.data(), wire_len, true)); },
       [&](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_stream(wire_be.data(), wire_be.size(), &r, true));
       }},
      {"init_from_stream(buf, len, false)",
       [&](rec& r) { return std::to_string(r.init_from_stream(wire_le.data(), wire_len, false)); },
       [&](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_stream(wire_le.data(), wire_le.size(), &r, false));
       }},
      {"output_to_stream(true)",
       [](rec& r) {
         char buf[64];
         int len = -1;
         r.output_to_stream(buf, &len, true);
         return in_buffer(buf, len);
       },
       [](const field_describe& f, rec& r) {
         char buf[64];
         int len = -1;
         f.output_to_stream(&r, buf, &len, true);
         return in_buffer(buf, len);
       }},
      {"output_to_stream(false)",
       [](rec& r) {
         char buf[64];
         int len = -1;
         r.output_to_stream(buf, &len, false);
         return in_buffer(buf, len);
       },
       [](const field_describe& f, rec& r) {
         char buf[64];
         int len = -1;
         f.output_to_stream(&r, buf, &len, false);
         return in_buffer(buf, len);
       }},
      {"init_from_csv(buf)", [&](rec& r) { return std::to_string(r.init_from_csv(csv)); },
       [&](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_csv(csv, static_cast<int>(std::strlen(csv)), &r));
       }},
      {"init_from_csv(buf, len)", [&](rec& r) { return std::to_string(r.init_from_csv(csv, 14)); },
       [&](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_csv(csv, 14, &r));
       }},
      {"init_from_csv(name, buf)",
       [](rec& r) { return std::to_string(r.init_from_csv("note,volume", "late,5")); },
       [](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_csv("note,volume", "late,5", 6, &r));
       }},
      {"init_from_csv(name, buf, len)",
       [](rec& r) { return std::to_string(r.init_from_csv("note,volume", "late,51", 6)); },
       [](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_csv("note,volume", "late,51", 6, &r));
       }},
      {"init_from_csv(indexs, buf)",
       [&](rec& r) { return std::to_string(r.init_from_csv(indexs, "mid,44")); },
       [&](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_csv("mid,44", 6, indexs, &r));
       }},
      {"init_from_csv(indexs, buf, len)",
       [&](rec& r) { return std::to_string(r.init_from_csv(indexs, "mid,445", 5)); },
       [&](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_csv("mid,445", 5, indexs, &r));
       }},
      {"init_from_json(buf)", [&](rec& r) { return std::to_string(r.init_from_json(json)); },
       [&](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_json(json, static_cast<int>(std::strlen(json)), &r));
       }},
      {"init_from_json(buf, len)",
       [](rec& r) { return std::to_string(r.init_from_json("{\"volume\":31}", 12)); },
       [](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_json("{\"volume\":31}", 12, &r));
       }},
      {"init_from_rest(buf)",
       [](rec& r) { return std::to_string(r.init_from_rest("volume=4&note=rest")); },
       [](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_rest("volume=4&note=rest", 18, &r));
       }},
      {"init_from_rest(buf, len)",
       [](rec& r) { return std::to_string(r.init_from_rest("volume=45&note=rest", 8)); },
       [](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_rest("volume=45&note=rest", 8, &r));
       }},
      {"init_from_uri(buf)",
       [](rec& r) { return std::to_string(r.init_from_uri("note=a%20b&volume=6")); },
       [](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_uri("note=a%20b&volume=6", 19, &r));
       }},
      {"init_from_uri(buf, len)",
       [](rec& r) { return std::to_string(r.init_from_uri("note=a%20b&volume=6", 8)); },
       [](const field_describe& f, rec& r) {
         return std::to_string(f.init_from_uri("note=a%20b&volume=6", 8, &r));
       }},
      {"output_to_csv(true, false)", [](rec& r) { return S(r.output_to_csv(true, false)); },
       [](const field_describe& f, rec& r) { return S(f.output_to_csv(&r, true, false)); }},
      {"output_to_csv(false, true)", [](rec& r) { return S(r.output_to_csv(false, true)); },
       [](const field_describe& f, rec& r) { return S(f.output_to_csv(&r, false, true)); }},
      {"output_to_csv(file, false, true)",
       [](rec& r) { return written([&](FILE* f) { r.output_to_csv(f, false, true); }); },
       [](const field_describe& f, rec& r) {
         return written([&](FILE* file) { f.output_to_csv(&r, file, false, true); });
       }},
      {"output_to_csv(buf, true, true)",
       [](rec& r) {
         char buf[40];
         int len = -1;
         r.output_to_csv(buf, &len, sizeof(buf), true, true);
         return in_buffer(buf, len);
       },
       [](const field_describe& f, rec& r) {
         char buf[40];
         int len = -1;
         f.output_to_csv(&r, buf, &len, sizeof(buf), true, true);
         return in_buffer(buf, len);
       }},
      {"output_to_csv(indexs, buf, true)",
       [&](rec& r) {
         char buf[40];
         int len = -1;
         r.output_to_csv(indexs, buf, &len, sizeof(buf), true);
         return in_buffer(buf, len);
       },
       [&](const field_describe& f, rec& r) {
         char buf[40];
         int len = -1;
         f.output_to_csv(&r, indexs, buf, &len, sizeof(buf), true);
         return in_buffer(buf, len);
       }},
      {"writeCSV", [](rec& r) { return written([&](FILE* f) { r.writeCSV(f); }); },
       [](const field_describe& f, rec& r) {
         return written([&](FILE* file) { f.output_to_csv(&r, file, true, false); });
       }},
      {"output_to_json(true)", [](rec& r) { return S(r.output_to_json(true)); },
       [](const field_describe& f, rec& r) { return S(f.output_to_json(&r, true)); }},
      {"output_to_json(false)", [](rec& r) { return S(r.output_to_json(false)); },
       [](const field_describe& f, rec& r) { return S(f.output_to_json(&r, false)); }},
      {"output_to_json(file, true)",
       [](rec& r) { return written([&](FILE* f) { r.output_to_json(f, true); }); },
       [](const field_describe& f, rec& r) {
         return written([&](FILE* file) { f.output_to_json(&r, file, true); });
       }},
      {"output_to_json(buf, false)",
       [](rec& r) {
         char buf[40];
         int len = -1;
         r.output_to_json(buf, &len, sizeof(buf), false);
         return in_buffer(buf, len);
       },
       [](const field_describe& f, rec& r) {
         char buf[40];
         int len = -1;
         f.output_to_json(&r, buf, &len, sizeof(buf), false);
         return in_buffer(buf, len);
       }},
      {"output_to_json(indexs, buf, true)",
       [&](rec& r) {
         char buf[64];
         int len = -1;
         r.output_to_json(indexs, buf, &len, sizeof(buf), true);
         return in_buffer(buf, len);
       },
       [&](const field_describe& f, rec& r) {
         char buf[64];
         int len = -1;
         f.output_to_json(&r, indexs, buf, &len, sizeof(buf), true);
         return in_buffer(buf, len);
       }},
      {"dump", [](rec& r) { return logged([&] { r.dump(2); }); },
       [](const field_describe& f, rec& r) {
         return logged([&] { f.dump(reinterpret_cast<const char*>(&r), 2); });
       }},
      {"to_string", [](rec& r) { return r.to_string(); },
       [](const field_describe& f, rec& r) {
         return f.to_string(reinterpret_cast<const char*>(&r));
       }},
      {"compare", [&](rec& r) { return std::to_string(r.compare(other)); },
       [&](const field_describe& f, rec& r) { return std::to_string(f.compare(&r, &other)); }},
      {"compare reversed", [&](rec& r) { return std::to_string(other.compare(r)); },
       [&](const field_describe& f, rec& r) { return std::to_string(f.compare(&other, &r)); }},
      {"equal_to", [&](rec& r) { return std::to_string(r.equal_to(other)); },
       [&](const field_describe& f, rec& r) { return std::to_string(f.equal_to(&r, &other)); }},
      {"less_than", [&](rec& r) { return std::to_string(other.less_than(r)); },
       [&](const field_describe& f, rec& r) { return std::to_string(f.less_than(&other, &r)); }},
      {"hash", [](rec& r) { return std::to_string(r.hash()); },
       [](const field_describe& f, rec& r) { return std::to_string(f.hash(&r)); }},
      {"is_valid", [](rec& r) { return std::to_string(r.is_valid()); },
       [](const field_describe& f, rec& r) { return std::to_string(f.is_valid(&r)); }},
      {"member_indexs",
       [](rec&) {
         S out;
         for (int i : rec::member_indexs("bogus, volume,note")) out += std::to_string(i) + ",";
         return out;
       },
       [](const field_describe& f, rec&) {
         S out;
         for (int i : f.member_indexs("bogus, volume,note", 18)) out += std::to_string(i) + ",";
         return out;
       }},
  };

  quote_record sample;
  fill_sample(sample);
  for (const forward& fw : forwards) {
    SCOPED_TRACE(fw.name);
    quote_record by_record;
    quote_record by_describe;
    copy_bytes(by_record, sample);
    copy_bytes(by_describe, sample);
    const std::string got = fw.via_record(by_record);
    const std::string want = fw.via_describe(d, by_describe);
    EXPECT_EQ(got, want);
    EXPECT_EQ(bytes_of(&by_record, sizeof(by_record)), bytes_of(&by_describe, sizeof(by_describe)));
  }
}

// A bounded read never looks past len and refuses a record that does not fit;
// len 0 keeps the meaning of a trusted buffer holding a whole record.
TEST(FieldTemplate, StreamReadIsBoundedByAPositiveLength) {
  quote_record sample;
  fill_sample(sample);
  quote_record zero;
  quote_record::FieldDescribe.init(&zero);
  for (const bool convert_endian : {true, false}) {
    const std::vector<char> wire = wire_of(sample, convert_endian);
    const int n = static_cast<int>(wire.size());
    struct row {
      int len;
      int result;
    };
    for (const row& r :
         {row{n, n}, row{n + 5, n}, row{n - 1, -1}, row{1, -1}, row{-1, -1}, row{0, n}}) {
      SCOPED_TRACE(testing::Message() << "convert_endian " << convert_endian << " len " << r.len);
      // Exactly the bytes the caller vouches for; any read past them is a
      // heap overflow. Len 0 vouches for the whole record.
      const std::size_t room =
          r.len == 0 ? wire.size() : static_cast<std::size_t>(std::max(r.len, 0));
      std::unique_ptr<char[]> buf(new char[room]());
      std::memcpy(buf.get(), wire.data(), std::min(room, wire.size()));
      quote_record got;
      copy_bytes(got, sample);
      got.volume = 99;
      EXPECT_EQ(got.init_from_stream(buf.get(), r.len, convert_endian), r.result);
      const quote_record& want = r.result < 0 ? zero : sample;
      EXPECT_EQ(bytes_of(&got, sizeof(got)), bytes_of(&want, sizeof(want)));
    }
    // The same as the two-argument form.
    quote_record unbounded;
    quote_record zero_len;
    copy_bytes(unbounded, zero);
    copy_bytes(zero_len, sample);
    unbounded.init_from_stream(wire.data(), convert_endian);
    zero_len.init_from_stream(wire.data(), 0, convert_endian);
    EXPECT_EQ(bytes_of(&zero_len, sizeof(zero_len)), bytes_of(&unbounded, sizeof(unbounded)));
  }
}

// Pairs of quotes, each compared both ways.
TEST(FieldTemplate, OperatorsAndFunctionObjectsAgreeWithCompare) {
  struct pair_row {
    const char* what;
    std::function<void(quote_record&)> change_b;
    int compare;  // of a with b
  };
  const pair_row rows[] = {
      {"same", [](quote_record&) {}, 0},
      {"later instrument", [](quote_record& b) { b.instrument_id.set_value("IF2407"); }, -1},
      {"smaller volume", [](quote_record& b) { b.volume = 119; }, 1},
      {"last member", [](quote_record& b) { b.note.set_value("opeN"); }, 1},
      {"price within a hundredth", [](quote_record& b) { b.last_price = 3512.401; }, 0},
  };
  const quote_record::hash_functor hash;
  const quote_record::equal_to_functor equal;
  const quote_record::less_than_functor less;
  for (const pair_row& row : rows) {
    SCOPED_TRACE(row.what);
    quote_record a;
    quote_record b;
    fill_sample(a);
    fill_sample(b);
    row.change_b(b);
    EXPECT_EQ(a.compare(b), row.compare);
    EXPECT_EQ(b.compare(a), -row.compare);
    for (const auto& [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      EXPECT_NE(*x == *y, *x != *y);
      EXPECT_EQ(*x == *y, x->compare(*y) == 0);
      EXPECT_EQ(*x < *y, x->less_than(*y));
      EXPECT_EQ(*x < *y, x->compare(*y) < 0);
      EXPECT_EQ(equal(x, y), x->equal_to(*y));
      EXPECT_EQ(less(x, y), x->less_than(*y));
      EXPECT_EQ(static_cast<std::uint32_t>(hash(x)), x->hash());
    }
  }
}

// A hash with its top bit set comes back as a negative int of the same bits.
TEST(FieldTemplate, HashFunctorKeepsTheBitsOfHash) {
  quote_record r;
  fill_sample(r);
  bool top_bit_seen = false;
  bool clear_top_bit_seen = false;
  for (int volume = 0; volume < 64 && !(top_bit_seen && clear_top_bit_seen); ++volume) {
    r.volume = volume;
    const std::int32_t h = quote_record::hash_functor()(&r);
    EXPECT_EQ(static_cast<std::uint32_t>(h), r.hash());
    (h < 0 ? top_bit_seen : clear_top_bit_seen) = true;
  }
  EXPECT_TRUE(top_bit_seen);
  EXPECT_TRUE(clear_top_bit_seen);
}

TEST(FieldTemplate, IsValidAndIsValidCamelAgree) {
  struct row {
    double price;
    bool valid;
  };
  for (const row& r :
       {row{3512.4, true}, row{999999.99, true}, row{1e6, false}, row{DBL_MAX, true}}) {
    SCOPED_TRACE(r.price);
    quote_record q;
    fill_sample(q);
    q.last_price = r.price;
    EXPECT_EQ(q.is_valid(), r.valid);
    EXPECT_EQ(q.isValid(), r.valid);
  }
}

// The readers that measure their text refuse a null one with the
// description's own log line and leave the record as it was.
TEST(FieldTemplate, NullTextIsRefusedNotMeasured) {
  const std::vector<int> indexs = {2};
  struct row {
    const char* name;
    std::function<int(quote_record&)> read;
  };
  const row rows[] = {
      {"init_from_csv(buf)", [](quote_record& r) { return r.init_from_csv(nullptr); }},
      {"init_from_csv(name, buf)",
       [](quote_record& r) { return r.init_from_csv("volume", nullptr); }},
      {"init_from_csv(indexs, buf)",
       [&](quote_record& r) { return r.init_from_csv(indexs, nullptr); }},
      {"init_from_json(buf)", [](quote_record& r) { return r.init_from_json(nullptr); }},
      {"init_from_rest(buf)", [](quote_record& r) { return r.init_from_rest(nullptr); }},
      {"init_from_uri(buf)", [](quote_record& r) { return r.init_from_uri(nullptr); }},
  };
  quote_record sample;
  fill_sample(sample);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    quote_record rec;
    copy_bytes(rec, sample);
    captured_log log;
    EXPECT_EQ(r.read(rec), -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("NULL buf"), std::string::npos) << text;
    EXPECT_EQ(bytes_of(&rec, sizeof(rec)), bytes_of(&sample, sizeof(sample)));
  }
  EXPECT_TRUE(quote_record::member_indexs(nullptr).empty());
}

TEST(FieldTemplate, WriteCsvIsTheQuotedLineWithoutNames) {
  quote_record r;
  fill_sample(r);
  const std::string line = written([&](FILE* f) { r.writeCSV(f); });
  EXPECT_EQ(line, written([&](FILE* f) { r.output_to_csv(f, true, false); }));
  // The arguments matter for this record, so the equality says which.
  EXPECT_NE(line, written([&](FILE* f) { r.output_to_csv(f, false, false); }));
  EXPECT_NE(line, written([&](FILE* f) { r.output_to_csv(f, true, true); }));
}

TEST(FieldTemplate, DumpStringAndDumpInLineDoNothing) {
  quote_record r;
  fill_sample(r);
  char target[32];
  std::memset(target, 'x', sizeof(target));
  r.dumpString(target);
  EXPECT_EQ(std::string(target, sizeof(target)), std::string(sizeof(target), 'x'));
  EXPECT_EQ(written([&](FILE* f) { r.dumpInLine(f); }), "");
}

}  // namespace
