// Base of every record type X: owns X's single run-time description and
// offers each operation of the description as a member of the record, passing
// the record's own address. It holds no data, so a record is its members
// alone and starts with its first one.
//
// The layer that owns X declares, right after X,
//   template <> void field_template<X>::define_field();
// and defines it in its own source file: FieldDescribe.init(X::FIELD_ID,
// sizeof(X), name), one add_member per member in declaration order, then
// field_describe::register_field_describe(tag, &FieldDescribe). It runs once
// per process while the program loads, before main. define_field must use
// FieldDescribe only, none of the operations below.
//
// Load-time code of other objects may use a record type at any time: the
// operations and get_field_describe() build the description first if the
// type's own loading has not run yet. FieldDescribe itself is complete from
// that point on; before it, it is raw storage.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "frame/field/field_describe.h"

namespace vadro {

template <typename field>
class field_template {
  // Storage of the description with a constant address, so that
  // FieldDescribe is bound before any code runs; the description itself is
  // constructed in it on first use.
  union describe_slot {
    constexpr describe_slot() noexcept : none_() {}
    ~describe_slot() {}
    char none_;
    field_describe describe_;
  };
  inline static describe_slot slot_{};

 public:
  // X's description, one per record type and process.
  inline static constinit field_describe& FieldDescribe = slot_.describe_;

  // Function objects over untyped addresses of X records, for containers
  // that keep keys as addresses.
  struct hash_functor {
    std::int32_t operator()(const void* p) const {
      return static_cast<std::int32_t>(static_cast<const field*>(p)->hash());
    }
  };
  struct equal_to_functor {
    bool operator()(const void* p1, const void* p2) const {
      return static_cast<const field*>(p1)->equal_to(*static_cast<const field*>(p2));
    }
  };
  struct less_than_functor {
    bool operator()(const void* p1, const void* p2) const {
      return static_cast<const field*>(p1)->less_than(*static_cast<const field*>(p2));
    }
  };

  field_template() = default;

  static int ID() { return loaded().field_id(); }
  static const char* NAME() { return loaded().name(); }
  static const field_describe* get_field_describe() { return &loaded(); }
  // The index of each member named in the comma-separated list; a null list
  // gives none.
  static std::vector<int> member_indexs(const char* csv_names) {
    return loaded().member_indexs(csv_names, text_length(csv_names));
  }
  static void output_name_to_csv(char* buf, int* len, int maxlen) {
    loaded().output_name_to_csv(buf, len, maxlen);
  }
  static void writeCSVHead(FILE* file) { loaded().output_name_to_csv(file); }
  static int stream_size() { return loaded().stream_size(); }

  // Wire form and reset.
  void init() { loaded().init(self()); }
  // buf holds one whole record (a trusted local buffer).
  void init_from_stream(const char* buf, bool convert_endian) {
    loaded().init_from_stream(buf, self(), convert_endian);
  }
  // Reads no more than len bytes when len is positive: the bytes used, or -1
  // with the record all zero when the record does not fit in them. A len of
  // 0 is a trusted buffer holding one whole record; a negative len reads
  // nothing and is refused.
  int init_from_stream(const char* buf, int len, bool convert_endian) {
    std::size_t avail = std::numeric_limits<std::size_t>::max();
    if (len != 0) avail = len > 0 ? static_cast<std::size_t>(len) : 0;
    return loaded().init_from_stream(buf, avail, self(), convert_endian);
  }
  void output_to_stream(char* buf, int* len, bool convert_endian) const {
    loaded().output_to_stream(self(), buf, len, convert_endian);
  }

  // Text in. The forms without len take the text up to its terminator; a
  // null text is refused by the description (-1, logged).
  int init_from_csv(const char* buf) { return init_from_csv(buf, text_length(buf)); }
  int init_from_csv(const char* buf, int len) { return loaded().init_from_csv(buf, len, self()); }
  int init_from_csv(const char* name, const char* buf) {
    return init_from_csv(name, buf, text_length(buf));
  }
  int init_from_csv(const char* name, const char* buf, int len) {
    return loaded().init_from_csv(name, buf, len, self());
  }
  int init_from_csv(const std::vector<int>& indexs, const char* buf) {
    return init_from_csv(indexs, buf, text_length(buf));
  }
  int init_from_csv(const std::vector<int>& indexs, const char* buf, int len) {
    return loaded().init_from_csv(buf, len, indexs, self());
  }
  int init_from_json(const char* buf) { return init_from_json(buf, text_length(buf)); }
  int init_from_json(const char* buf, int len) { return loaded().init_from_json(buf, len, self()); }
  int init_from_rest(const char* buf) { return init_from_rest(buf, text_length(buf)); }
  int init_from_rest(const char* buf, int len) { return loaded().init_from_rest(buf, len, self()); }
  int init_from_uri(const char* buf) { return init_from_uri(buf, text_length(buf)); }
  int init_from_uri(const char* buf, int len) { return loaded().init_from_uri(buf, len, self()); }

  // Text out. The text results are the description's per-thread buffers,
  // overwritten by the same form's next call.
  const char* output_to_csv(bool quotation, bool with_name) const {
    return loaded().output_to_csv(self(), quotation, with_name);
  }
  void output_to_csv(FILE* f, bool quotation, bool with_name) const {
    loaded().output_to_csv(self(), f, quotation, with_name);
  }
  void output_to_csv(char* buf, int* len, int maxlen, bool quotation, bool with_name) const {
    loaded().output_to_csv(self(), buf, len, maxlen, quotation, with_name);
  }
  void output_to_csv(const std::vector<int>& indexs, char* buf, int* len, int maxlen,
                     bool quotation) const {
    loaded().output_to_csv(self(), indexs, buf, len, maxlen, quotation);
  }
  void writeCSV(FILE* f) const { output_to_csv(f, true, false); }
  const char* output_to_json(bool output_name) const {
    return loaded().output_to_json(self(), output_name);
  }
  void output_to_json(FILE* f, bool output_name) const {
    loaded().output_to_json(self(), f, output_name);
  }
  void output_to_json(char* buf, int* len, int maxlen, bool output_name) const {
    loaded().output_to_json(self(), buf, len, maxlen, output_name);
  }
  void output_to_json(const std::vector<int>& indexs, char* buf, int* len, int maxlen,
                      bool output_name) const {
    loaded().output_to_json(self(), indexs, buf, len, maxlen, output_name);
  }
  void dump(int indent) const { loaded().dump(text(), indent); }
  std::string to_string() const { return loaded().to_string(text()); }
  // Both do nothing.
  void dumpString(char* /*target*/) const {}
  void dumpInLine(FILE* /*fp*/) const {}

  // Comparison, hashing and validation, member by member.
  int compare(const field& dest) const { return loaded().compare(self(), &dest); }
  bool equal_to(const field& dst) const { return loaded().equal_to(self(), &dst); }
  bool less_than(const field& dst) const { return loaded().less_than(self(), &dst); }
  std::uint32_t hash() const { return loaded().hash(self()); }
  bool is_valid() const { return loaded().is_valid(self()); }
  bool isValid() const { return is_valid(); }

  // Hidden friends over two X: with a member taking X against a base-class
  // this, a == b and its reversed form would be ambiguous.
  friend bool operator==(const field& a, const field& b) { return a.compare(b) == 0; }
  friend bool operator!=(const field& a, const field& b) { return a.compare(b) != 0; }
  friend bool operator<(const field& a, const field& b) { return a.less_than(b); }

 private:
  // Loading, once per process whichever comes first (describe_initor or an
  // earlier use from another object's load-time code): the description is
  // constructed, to be destroyed at exit, then define_field fills it.
  struct describe_owner {
    describe_owner() {
      ::new (static_cast<void*>(&slot_.describe_)) field_describe();
      define_field();
    }
    ~describe_owner() { slot_.describe_.~field_describe(); }
  };

  class field_describe_initor {
   public:
    field_describe_initor() { loaded(); }
    void do_nothing() const {}
  };

  // Constructed while the program loads, which loads the type.
  inline static field_describe_initor describe_initor;

  // Naming describe_initor's address here instantiates it in every program
  // unit that defines X, the unit with define_field among them, so the
  // type is loaded even where nothing calls its operations.
  template <const field_describe_initor*>
  struct loaded_at_start {};
  using start_ = loaded_at_start<&describe_initor>;

  static void define_field();

  static const field_describe& loaded() {
    static const describe_owner owner;
    return FieldDescribe;
  }

  // Adds one member declared with value type V at offset in X (offsetof).
  template <typename V>
  static void add_member(const char* name, std::size_t offset) {
    FieldDescribe.add_member(name, V::get_type(), static_cast<int>(offset), V::net_size(),
                             V::token());
  }

  // The text's length up to its terminator, 0 for a null text.
  static int text_length(const char* text) {
    if (!text) return 0;
    const std::size_t n = std::strlen(text);
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  }

  const field* self() const { return static_cast<const field*>(this); }
  field* self() { return static_cast<field*>(this); }
  const char* text() const { return reinterpret_cast<const char*>(self()); }
};

}  // namespace vadro
