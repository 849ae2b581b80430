// Run-time description of one plain record type: its field id, name, sizes
// in memory and on the wire, and its members in the order they were added.
// Each record type owns one static description, filled once during load
// (init, then add_member per member) and read-only afterwards, so it is
// shared by all threads without locks. The description owns its member
// array; the allowed-character string of an FT_CHAR member is not owned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/field/member_type.h"

namespace vadro {

class record_plan;
class compact_plan;

class field_describe {
 public:
  static constexpr int max_member = 128;
  static constexpr int max_name = 128;  // name buffer, terminator included

  struct member_describe {
    EMemberType type;
    std::int32_t offset_struct;  // byte offset in the in-memory record
    std::int32_t offset_stream;  // nominal wire offset: wire size when added
    std::int32_t size;           // wire size
    char name[max_name];
    // The token in the form the type needs; zero for the other types.
    union {
      std::uint32_t len_offset;  // string types: length word from member start
      struct {
        std::int32_t from;  // FT_INT32 range, from <= value <= to
        std::int32_t to;
      };
      struct {
        std::int32_t length;  // FT_DOUBLE digits in all
        std::int32_t precision;
      };
      const char* const_str;  // FT_CHAR allowed characters, may be null
      struct {
        std::uint8_t start_bit;  // FT_UINT64_PH compared bit range
        std::uint8_t len;
      };
    };
  };

  field_describe();
  ~field_describe();
  field_describe(const field_describe&) = delete;
  field_describe& operator=(const field_describe&) = delete;

  // Sets id, record size and name (cut to 127 characters); members untouched.
  void init(int fid, int struct_size, const char* name);

  // Appends one member; call after init. Refused with an ERROR log, leaving
  // the description unchanged, when the table is full, the type is unknown,
  // or the member's bytes in memory do not lie inside the record.
  void add_member(const char* name, EMemberType type, int offset_struct, int size,
                  std::uint64_t token);

  // Resets the record at out to the type's defaults: all bytes zero, FT_CHAR
  // to its first allowed character, a ranged FT_INT32 to from, strings empty.
  void init(void* out) const;

  // Writes the record at buf to out in wire form: the members' encodings back
  // to back in add order. *len (when not null) receives the bytes written.
  // out must hold max_stream_size() bytes.
  void output_to_stream(const void* buf, char* out, int* len, bool convert_endian) const;

  // Reads one record from buf[0, avail) into out. Every byte of the record
  // is written: bytes the wire does not carry (terminator slots, padding)
  // become zero, as if out were zeroed first. Returns the bytes used, or -1
  // when the input ends inside a member, a compressed integer is malformed
  // or longer than 10 bytes, or a FT_VSTRING has no terminator within its
  // capacity; out is then all zero. Nothing outside buf[0, avail) is read
  // and nothing outside the record is written.
  //
  // A layout with fixed wire offsets runs its compiled plan (record_plan.h):
  // a few shuffles per 16 bytes, no branch per member. One with compressed
  // integers runs its compiled op list (compact_plan.h).
  int init_from_stream(const char* buf, std::size_t avail, void* out,
                       bool convert_endian) const;
  // Same, for a trusted local buffer known to hold one whole record.
  void init_from_stream(const char* buf, void* out, bool convert_endian) const;

  // The same two codecs interpreted member by member, whatever the layout:
  // the reference the compiled plan is tested against, and the codec of
  // layouts that have no plan.
  void output_to_stream_by_members(const void* buf, char* out, int* len,
                                   bool convert_endian) const;
  int init_from_stream_by_members(const char* buf, std::size_t avail, void* out,
                                  bool convert_endian) const;
  // The layout has a compiled plan.
  bool has_plan() const { return plan_ != nullptr; }
  // The layout, with compressed integers, has a compiled decoder.
  bool has_compact_plan() const { return compact_ != nullptr; }
  // That decoder, or null: hot readers call it inline (init_from_stream
  // gives the same result through two more calls).
  const compact_plan* get_compact_plan() const { return compact_.get(); }

  // The record at buf on one line for people: name:{ a:1, b:"x" }. Strings
  // are shown up to their first NUL, never past their declared size; the
  // text is cut at 20479 characters and then still ends in " }".
  std::string to_string(const char* buf) const;
  // Writes the record at buf to the log at XLOG_DEBUG, one line per member;
  // indent is the nesting depth (0 for a top-level record). The level is
  // tested before each line, so nothing is formatted while it is off.
  void dump(const char* buf, int indent) const;

  // The process-wide registry of descriptions (field_describe_container).
  static void register_field_describe(int tag, field_describe* v);
  // Null, with a WARNING log, when nothing is registered under tag and key.
  static const field_describe* get_field_describe(int tag, int fieldid);
  static const field_describe* get_field_describe(int tag, const char* name);
  static void dump_all_field_info();

  int stream_size() const { return stream_size_; }
  // The most bytes the wire form can take: stream_size() plus 2 per FT_VZINT
  // member (10 bytes at most for a nominal 8) and 1 per FT_VSTRING member (a
  // text at full capacity is followed by its terminator).
  int max_stream_size() const { return max_stream_size_; }
  int struct_size() const { return struct_size_; }
  int member_count() const { return total_member_; }
  int field_id() const { return fieldid_; }
  const char* name() const { return name_; }

  // index must lie in [0, member_count()).
  int member_size(int index) const { return members_[index].size; }
  int member_offset_struct(int index) const { return members_[index].offset_struct; }
  int member_offset_stream(int index) const { return members_[index].offset_stream; }
  EMemberType member_type(int index) const { return members_[index].type; }
  const char* member_name(int index) const { return members_[index].name; }
  std::uint32_t member_str_len_offset(int index) const {
    return member_str_len_offset(&members_[index]);
  }

  static int member_size(const member_describe* m) { return m->size; }
  static int member_offset_struct(const member_describe* m) { return m->offset_struct; }
  static int member_offset_stream(const member_describe* m) { return m->offset_stream; }
  static EMemberType member_type(const member_describe* m) { return m->type; }
  static const char* member_name(const member_describe* m) { return m->name; }
  static std::uint32_t member_str_len_offset(const member_describe* m) {
    return is_string_member_type(m->type) ? m->len_offset : 0;
  }

  // One member's value as text. Writes at most max_len bytes to out,
  // terminator included, and returns the characters written. A number's
  // text is cut to max_len - 1 characters and NUL-terminated (a double cut
  // inside its decimals then loses trailing zeros and point); a string's
  // characters (up to its first NUL, at most max_len of them, and at most
  // its capacity in the member form) are copied without a terminator. The
  // type form cannot know a string's capacity: p must hold a NUL or max_len
  // characters. An unknown type, a null p or out, or max_len < 1 gives 0.
  static int member_to_string(int type, const void* p, char* out, int max_len);
  static int member_to_string(const member_describe* mem, const void* p, char* out, int max_len);
  // The same, at most 127 characters, up to the text's first NUL.
  static std::string member_to_string(int type, const void* p);
  static std::string member_to_string(const member_describe* mem, const void* p);

  // Stores the value written as src[0, len) into member mem of the record at
  // out. Numbers are converted from a terminated copy of those len
  // characters only (len <= 0: the empty value), so a caller reading from a
  // longer line passes the value's own length; strings are copied as they
  // are. Returns 0, or -1 with a WARNING log when a string does not fit (the
  // member is then unchanged) and -1 when mem, out or src is null.
  static int copy_type_field(const member_describe* mem, char* out, const char* src, int len);

  // Readers of the text forms. They store member by member and never reset
  // the record: members the text does not name keep their values, and the
  // members stored before a failure keep their new values. buf[0, len) need
  // not be terminated; nothing past it is read. name is NUL-terminated.
  // 0 on success, -1 on failure (logged unless a column count differs or a
  // string does not fit), -2 for a query whose last name has no value.
  int init_from_csv(const char* name, const char* buf, int len, void* out) const;
  int init_from_csv(const char* buf, int len, void* out) const;
  int init_from_csv(const char* buf, int len, const std::vector<int>& indexs, void* out) const;
  int init_from_json(const char* buf, int len, void* out) const;
  int init_from_rest(const char* buf, int len, void* out) const;
  int init_from_uri(const char* buf, int len, void* out) const;

  // Writers of the text forms. The forms with out write at most maxlen bytes
  // to it; a text that does not fit is cut there. The CSV forms terminate
  // (the line keeps at most maxlen - 1 characters), except that the header
  // of a description without members writes nothing. The JSON form writes
  // no terminator and keeps at most maxlen characters; it quotes texts,
  // characters, the hexadecimal bit field and doubles that are not finite.
  // *len receives the characters kept (len may be null except for
  // output_name_to_csv).
  // The forms returning text use a buffer of 8192 bytes per thread, valid
  // until the same form's next call on that thread.
  void output_name_to_csv(char* out, int* len, int maxlen) const;
  void output_name_to_csv(FILE* file) const;
  void output_to_csv(const void* buf, char* out, int* len, int maxlen, bool quotation,
                     bool with_name) const;
  const char* output_to_csv(const void* buf, bool quotation, bool with_name) const;
  void output_to_csv(const void* buf, FILE* file, bool quotation, bool with_name) const;
  // Index k names the k-th column's member; an index outside
  // [0, member_count()) gives an empty column.
  void output_to_csv(const void* buf, const std::vector<int>& indexs, char* out, int* len,
                     int maxlen, bool quotation) const;
  void output_to_json(const void* buf, char* out, int* len, int maxlen, bool output_name) const;
  const char* output_to_json(const void* buf, bool output_name) const;
  void output_to_json(const void* buf, FILE* file, bool output_name) const;
  // Only the members of the indexes inside [0, member_count()), in list order.
  void output_to_json(const void* buf, const std::vector<int>& indexs, char* out, int* len,
                      int maxlen, bool output_name) const;

  // Value semantics of a record, from its members in add order. Records are
  // untyped addresses of records of this type; nothing here allocates or
  // keeps state, and any thread may call them at once.
  //
  // One member of two records: -1, 0 or 1 for numbers (doubles within the
  // member's tolerance 10^-precision are 0; a NaN on either side gives 1);
  // for strings the sign of a byte-wise comparison of the texts, read up to
  // the terminator and never past the member's size.
  static int compare(const member_describe* mem, const void* src, const void* dst);
  // The first non-zero member comparison, or 0.
  int compare(const void* src, const void* dst) const;
  bool equal_to(const void* src, const void* dst) const { return compare(src, dst) == 0; }
  bool less_than(const void* src, const void* dst) const { return compare(src, dst) < 0; }
  // CRC-32C chain over the members from seed 0. Doubles equal under compare
  // may hash apart, and so may strings whose length words differ.
  std::uint32_t hash(const void* buffer) const;
  // Every declared constraint holds: FT_CHAR allowed characters, FT_INT32
  // ranges, FT_DOUBLE integer digits (DBL_MAX, the absent value, passes).
  bool is_valid(const void* buf) const;
  // out = in1 - in2 member by member (numbers wrap); string members take
  // in1's text. Bytes no member covers are left as they are.
  void minus(const void* in1, const void* in2, void* out) const;
  // Copies every member of this type from buf, a record of other_desc, by
  // name. -1 with an ERROR log at the first member missing from other_desc
  // or differing in type or size (members copied before it stay); else 0.
  // out may overlap buf; members are copied one by one in add order.
  int init_from_other_field(const char* buf, const field_describe* other_desc, void* out) const;
  // The member index of each comma-separated name of csv_names[0, len)
  // (blanks before a name and enclosing double quotes dropped); -1, with an
  // ERROR log, for a name that is no member.
  std::vector<int> member_indexs(const char* csv_names, int len) const;

  // First member whose name equals name over max(strlen(member name), len)
  // characters; name may be a slice of a longer text. Null / -1 if none.
  const member_describe* member_desc(const char* name, int len) const;
  int member_index(const char* name, int len) const;

 private:
  // The codec's packed copy of one member: the loops over a record walk
  // these rather than members_, whose entries are mostly name.
  struct wire_step {
    EMemberType type;
    std::int32_t offset_struct;
    std::int32_t offset_stream;  // exact while no variable-width member precedes
    std::int32_t size;           // wire size: the offset advance
    std::int32_t width;          // numbers: bytes moved (1, 2, 4 or 8); else 0
    std::uint32_t len_offset;    // strings: length word from member start
  };

  // The codec when every wire offset is known in advance (fixed_width_):
  // no running offset and, for reading, no check per member.
  template <bool swap>
  void read_fixed(const char* buf, char* rec) const;
  template <bool swap>
  void write_fixed(const char* rec, char* out) const;
  // Compiles the plan again from the member table; null when it has none.
  void rebuild_plan();
  // The member-by-member reader; zero_first false only when the members
  // write every byte of the record (a refusal still zeroes it).
  int read_members(const char* buf, std::size_t avail, char* rec, bool convert_endian,
                   bool zero_first) const;

  std::int32_t fieldid_ = 0;
  std::int32_t stream_size_ = 0;
  std::int32_t struct_size_ = 0;
  std::int32_t total_member_ = 0;
  char name_[max_name] = {};
  member_describe* members_;
  wire_step steps_[max_member] = {};
  // No FT_VZINT or FT_VSTRING member.
  bool fixed_width_ = true;
  std::int32_t max_stream_size_ = 0;
  std::unique_ptr<record_plan> plan_;
  // Layouts with compressed integers and no plan_; decode only.
  std::unique_ptr<compact_plan> compact_;
  // Every record byte lies in exactly one number member.
  bool members_cover_record_ = false;
};

}  // namespace vadro
