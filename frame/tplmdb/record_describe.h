// Run-time description of one record type: its name, the descriptions of
// its field part and primary key, where the field part sits in the record,
// and one entry per link kind saying where that link's storage pointer sits.
// It lets code that knows only a record's address and its table reach the
// record's fields and links.
//
// Each record type owns one description, built while the program loads and
// only read afterwards; the description owns its link entries. Positions
// count from the start of the record object as its table stores it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/tplmdb/tplmdb_define.h"

namespace vadro {
class field_describe;
}
namespace vadro::memory {
class storage;
}

namespace vadro::tplmdb {

class record_describe {
 public:
  struct foreign_describe {
    record_describe* foreign_desc;
    int foreign_storage_offset;
  };

  record_describe() = default;
  record_describe(const record_describe&) = delete;
  record_describe& operator=(const record_describe&) = delete;

  void init(const char* name, const field_describe* field_desc, const field_describe* primary_desc,
            int field_offset);
  // Adds a link kind: -1 when that foreign description is already listed
  // (nothing added), else 0.
  int init(record_describe* foreign_record_describe, int foreign_storage_offset);

  const field_describe* get_field_describe() const { return field_desc_; }
  const field_describe* get_primary_describe() const { return primary_desc_; }
  const char* name() const { return name_.c_str(); }
  int field_offset() const { return field_offset_; }
  const std::vector<std::unique_ptr<foreign_describe>>& foreign_describes() const {
    return foreign_describes_;
  }

  void* get_field(void* this_r) const { return static_cast<char*>(this_r) + field_offset_; }
  // The first entry of that foreign record name, else null.
  const foreign_describe* get_foreign_describe(const char* foreign_name) const;
  // The storage of the named link inside this_r, *f set to its entry; null
  // with a WARNING for a name the record does not have.
  memory::storage* get_foreign_storage(void* this_r, const char* foreign_name,
                                       const foreign_describe** f) const;

  // A unique link's record (or null); null on any other kind.
  void* get_foreign(void* this_r, const char* foreign_name) const;
  // On a multi-record link, the record of the key given as text; null on a
  // unique link, and null with a WARNING when the text cannot be read.
  void* get_foreign(void* this_r, const char* foreign_name, const char* foreign_primary,
                    format_type ft) const;
  // Stores the link's storage in *foreign_handler and returns its first
  // record; a name the record does not have leaves *foreign_handler as is.
  void* first_foreign(void* this_r, const char* foreign_name, void** foreign_handler) const;
  void* next_foreign(void* foreign_handler) const;
  // Links foreign_r under the key built from its own field part.
  void link_foreign(void* this_r, const char* foreign_name, void* foreign_r) const;
  // Drops a unique link's record; a multi-record link needs the key form.
  void unlink_foreign(void* this_r, const char* foreign_name) const;
  void unlink_foreign(void* this_r, const char* foreign_name, const char* foreign_primary,
                      format_type ft) const;

  // The description, and one record with its links, at DEBUG.
  void dump() const;
  void dump(void* r) const;

 private:
  // The record at this_r in its text form, for log lines.
  std::string field_text(void* this_r) const;

  std::string name_;
  int field_offset_ = 0;
  const field_describe* field_desc_ = nullptr;
  const field_describe* primary_desc_ = nullptr;
  std::vector<std::unique_ptr<foreign_describe>> foreign_describes_;
};

}  // namespace vadro::tplmdb
