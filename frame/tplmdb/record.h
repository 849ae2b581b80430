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

  // 0, or -1 when the record has no link of that name.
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
};

}  // namespace vadro::tplmdb
