// Shared vocabulary of the record tables: the text forms a key or a record
// may be given in, the container kinds of links, primary storages and
// indexes, and the one text reader every table and description goes through.
#pragma once

#include <cstddef>

namespace vadro {
class field_describe;
}

namespace vadro::tplmdb {

enum format_type {
  FORMAT_CSV = 1,
  FORMAT_JSON = 2,
  FORMAT_REST = 3,
};

enum foreign_type {
  FOREIGN_UNIQUE = 0,
  FOREIGN_UNORDERED = 1,
  FOREIGN_ORDERED = 2,
};

enum primary_type {
  PRIMARY_UNORDERED = 0,
  PRIMARY_ORDERED = 1,
};

enum index_type {
  INDEX_UNIQUE_UNORDERED = 0,
  INDEX_UNIQUE_ORDERED = 1,
  INDEX_MULTI_UNORDERED = 2,
  INDEX_MULTI_ORDERED = 3,
  INDEX_MULTI_SECONDARY_UNORDERED = 4,
};

// Keys read from text or built from a record go through a stack buffer of
// this size, so no key type may be larger (checked where link types are
// declared).
inline constexpr std::size_t KEY_BUFFER_SIZE = 4096;

// Whether ft names one of the three text forms.
inline bool is_format(int ft) { return ft == FORMAT_CSV || ft == FORMAT_JSON || ft == FORMAT_REST; }

// Reads text[0, len) into out through desc in the form ft, keeping the
// members the text does not name. 0 on success; -1 for an unknown form, a
// null text, a negative len, or a text the reader refuses.
int read_text(const field_describe* desc, int ft, const char* text, int len, void* out);

// The length a text operation works on: len when above 0, else the text's
// own length up to its terminator (0 for a null text).
int text_length(const char* text, int len);

}  // namespace vadro::tplmdb
