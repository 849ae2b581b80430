// The untyped face of every table record: its field part and its links to
// records of other tables (foreign records), reached by the foreign record
// type's name. Results are the foreign records exactly as they were linked;
// the caller knows their type. Links are plain pointers the record does not
// own.
#pragma once

#include "frame/tplmdb/tplmdb_define.h"

namespace vadro::tplmdb {

class record {
 public:
  virtual ~record() = default;

  // 0, or -1 when the record has no link of that name. r is the foreign
  // record's own address (the record type's pointer, as its table keeps
  // it), not its record interface: a record* goes to the overload below.
  virtual int dynamic_link_foreign(const char* name, void* r) = 0;
  virtual int dynamic_unlink_foreign(const char* name) = 0;
  virtual int dynamic_unlink_foreign(const char* name, format_type ft,
                                     const char* foreign_primary_key) = 0;
  // The linked record, or null (none linked, or no link of that name).
  virtual record* dynamic_get_foreign(const char* name) = 0;
  virtual record* dynamic_get_foreign(const char* name, format_type ft,
                                      const char* foreign_primary_key) = 0;
  // Opens a walk of one link's records; next continues only the walk that
  // the last first opened with a name the record has.
  virtual record* dynamic_first_foreign(const char* name) = 0;
  virtual record* dynamic_next_foreign() = 0;
  // The address of the record's field part.
  virtual void* get_field() = 0;
  // Links the record whose record interface r is (as table::add gives it);
  // dynamic_get_foreign then gives back r itself. -1, and nothing linked,
  // when the record has no link of that name or r is not a record of the
  // linked type.
  virtual int dynamic_link_foreign(const char* name, record* r) = 0;
};

}  // namespace vadro::tplmdb
