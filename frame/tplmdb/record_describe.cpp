#include "frame/tplmdb/record_describe.h"

#include <cstring>

#include "frame/field/field_describe.h"
#include "frame/log/xlog.h"
#include "frame/storage/storage.h"
#include "frame/tplmdb/tplmdb_log.h"

namespace vadro::tplmdb {

namespace {

bool is_unique(const memory::storage* s) { return s->get_type() == memory::storage::UNIQUE; }

// Reads a key of the foreign record type from text into a cleared buffer.
bool read_foreign_key(const record_describe* foreign, const char* text, format_type ft,
                      char (&key)[KEY_BUFFER_SIZE]) {
  const field_describe* pk = foreign->get_primary_describe();
  if (pk == nullptr || pk->struct_size() > static_cast<int>(KEY_BUFFER_SIZE)) return false;
  std::memset(key, 0, sizeof(key));
  return read_text(pk, ft, text, text_length(text, 0), key) == 0;
}

}  // namespace

void record_describe::init(const char* name, const field_describe* field_desc,
                           const field_describe* primary_desc, int field_offset) {
  name_ = name != nullptr ? name : "";
  field_desc_ = field_desc;
  primary_desc_ = primary_desc;
  field_offset_ = field_offset;
}

int record_describe::init(record_describe* foreign_record_describe, int foreign_storage_offset) {
  for (const auto& f : foreign_describes_) {
    if (f->foreign_desc == foreign_record_describe) return -1;
  }
  foreign_describes_.push_back(std::make_unique<foreign_describe>(
      foreign_describe{foreign_record_describe, foreign_storage_offset}));
  return 0;
}

const record_describe::foreign_describe* record_describe::get_foreign_describe(
    const char* foreign_name) const {
  if (foreign_name == nullptr) return nullptr;
  for (const auto& f : foreign_describes_) {
    if (f->foreign_desc->name_ == foreign_name) return f.get();
  }
  return nullptr;
}

memory::storage* record_describe::get_foreign_storage(void* this_r, const char* foreign_name,
                                                      const foreign_describe** f) const {
  const foreign_describe* d = get_foreign_describe(foreign_name);
  if (d == nullptr) {
    VADRO_LOG_WARNING("record_describe::%s, none foreign[%s] in record[%s]\n",
                      foreign_name != nullptr ? foreign_name : "", name_.c_str());
    return nullptr;
  }
  if (f != nullptr) *f = d;
  memory::storage* s = nullptr;
  std::memcpy(&s, static_cast<char*>(this_r) + d->foreign_storage_offset, sizeof(s));
  return s;
}

void* record_describe::get_foreign(void* this_r, const char* foreign_name) const {
  const foreign_describe* f = nullptr;
  memory::storage* s = get_foreign_storage(this_r, foreign_name, &f);
  if (s == nullptr || !is_unique(s)) return nullptr;
  return s->first();
}

void* record_describe::get_foreign(void* this_r, const char* foreign_name,
                                   const char* foreign_primary, format_type ft) const {
  const foreign_describe* f = nullptr;
  memory::storage* s = get_foreign_storage(this_r, foreign_name, &f);
  if (s == nullptr || is_unique(s)) return nullptr;
  char key[KEY_BUFFER_SIZE];
  if (!read_foreign_key(f->foreign_desc, foreign_primary, ft, key)) {
    VADRO_LOG_WARNING(
        "record_describe::%s, get foreign by primary_key[%s] failed, foreign[%s], record[%s]\n",
        foreign_primary != nullptr ? foreign_primary : "", foreign_name,
        field_text(this_r).c_str());
    return nullptr;
  }
  return s->get(key);
}

void* record_describe::first_foreign(void* this_r, const char* foreign_name,
                                     void** foreign_handler) const {
  memory::storage* s = get_foreign_storage(this_r, foreign_name, nullptr);
  if (s == nullptr) return nullptr;
  *foreign_handler = s;
  return s->first();
}

void* record_describe::next_foreign(void* foreign_handler) const {
  if (foreign_handler == nullptr) return nullptr;
  return static_cast<memory::storage*>(foreign_handler)->next();
}

void record_describe::link_foreign(void* this_r, const char* foreign_name, void* foreign_r) const {
  const foreign_describe* f = nullptr;
  memory::storage* s = get_foreign_storage(this_r, foreign_name, &f);
  if (s == nullptr) return;
  const record_describe* foreign = f->foreign_desc;
  const field_describe* pk = foreign->get_primary_describe();
  char key[KEY_BUFFER_SIZE];
  std::memset(key, 0, sizeof(key));
  if (pk == nullptr || pk->struct_size() > static_cast<int>(KEY_BUFFER_SIZE) ||
      pk->init_from_other_field(static_cast<const char*>(foreign->get_field(foreign_r)),
                                foreign->get_field_describe(), key) != 0) {
    VADRO_LOG_WARNING(
        "record_describe::%s, init foreign primary_key failed[%s], target record[%s]\n",
        foreign_name, name_.c_str());
    return;
  }
  s->insert(key, foreign_r);
}

void record_describe::unlink_foreign(void* this_r, const char* foreign_name) const {
  memory::storage* s = get_foreign_storage(this_r, foreign_name, nullptr);
  if (s == nullptr) return;
  if (is_unique(s)) {
    s->erase(nullptr);
    return;
  }
  VADRO_LOG_WARNING(
      "record_describe::%s, erase multi foreign using unique unlink_foreign method, "
      "foreign[%s], record[%s]\n",
      foreign_name, field_text(this_r).c_str());
}

void record_describe::unlink_foreign(void* this_r, const char* foreign_name,
                                     const char* foreign_primary, format_type ft) const {
  const foreign_describe* f = nullptr;
  memory::storage* s = get_foreign_storage(this_r, foreign_name, &f);
  if (s == nullptr) return;
  if (is_unique(s)) {
    s->erase(nullptr);
    return;
  }
  char key[KEY_BUFFER_SIZE];
  if (!read_foreign_key(f->foreign_desc, foreign_primary, ft, key)) {
    VADRO_LOG_WARNING(
        "record_describe::%s, unlink foreign by primary_key[%s] failed, foreign[%s], "
        "record[%s]\n",
        foreign_primary != nullptr ? foreign_primary : "", foreign_name,
        field_text(this_r).c_str());
    return;
  }
  s->erase(key);
}

void record_describe::dump() const {
  TPLMDB_LOG_LINE(log::XLOG_DEBUG, "record_describe::dump, record_name[%s], foreign_types: \n",
                  name_.c_str());
  for (const auto& f : foreign_describes_) {
    TPLMDB_LOG_LINE(log::XLOG_DEBUG, "    foreign[%s], offset[%d]\n", f->foreign_desc->name(),
                    f->foreign_storage_offset);
  }
}

void record_describe::dump(void* r) const {
  if (!log_enabled(log::XLOG_DEBUG)) return;
  TPLMDB_LOG_LINE(log::XLOG_DEBUG, "    record[%s]\n", field_text(r).c_str());
  for (const auto& f : foreign_describes_) {
    memory::storage* s = nullptr;
    std::memcpy(&s, static_cast<char*>(r) + f->foreign_storage_offset, sizeof(s));
    if (s == nullptr) continue;
    // A unique link answers its slot even when empty: skip the null.
    void* key = nullptr;
    void* value = nullptr;
    for (bool more = s->first(&key, &value); more; more = s->next(&key, &value)) {
      if (value == nullptr) continue;
      TPLMDB_LOG_LINE(log::XLOG_DEBUG, "        foreigns[%p][%s]\n", value,
                      f->foreign_desc->field_text(value).c_str());
    }
  }
}

std::string record_describe::field_text(void* this_r) const {
  if (field_desc_ == nullptr || this_r == nullptr) return {};
  return field_desc_->to_string(static_cast<const char*>(get_field(this_r)));
}

}  // namespace vadro::tplmdb
