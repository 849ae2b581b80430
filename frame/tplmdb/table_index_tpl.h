// A template table with one secondary index: table_index_tpl_1 over a table
// template T, an index key type IK and an index kind. The index holds
// (index key, record) pairs, several records per key, kept current through
// T's trigger operations; the records belong to T's primary storage. An
// index key is made from a record by copying each IK member from the
// same-named member of the record's field part. The index is named after
// IK's description.
#pragma once

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "frame/memory/mem_pool.h"
#include "frame/storage/storage_factory.h"
#include "frame/tplmdb/table_tpl.h"
#include "frame/tplmdb/tplmdb_log.h"

namespace vadro::tplmdb {

// The storage of one index; only the multi-unordered kind is built.
template <int KIND, class IK, class R>
class table_index_storage;

template <class IK, class R>
class table_index_storage<INDEX_MULTI_UNORDERED, IK, R> : private pattern::noncopyable {
 public:
  explicit table_index_storage(memory::mem_pool* pool)
      : s_(memory::storage_factory::create_multi_unordered_storage(
            [](void* k) { return typename IK::hash_functor()(k); },
            [](void* a, void* b) { return typename IK::equal_to_functor()(a, b); },
            static_cast<int>(sizeof(IK)), static_cast<int>(sizeof(R)), pool)) {}
  ~table_index_storage() { memory::storage_factory::destroy(s_); }

  memory::storage* s_;
};

template <class T, class IK, int KIND>
class table_index_tpl_1 : public T {
 public:
  using R = typename T::record_type;
  using F = typename T::field_type;

  // The index storage is made after the table part and destroyed before it.
  explicit table_index_tpl_1(memory::mem_pool* pool) : T(pool), f1(pool) {}
  ~table_index_tpl_1() override = default;

  // Opens the run of records of the key read from str_index_key (up to its
  // terminator); null for another index name or a null text. An unknown
  // form or an unreadable text looks up what the reader left in the
  // cleared key.
  record* first_index(const char* index_name, const char* str_index_key, format_type ft) override {
    current_index_ = 0;
    if (!is_mine(index_name) || str_index_key == nullptr) return nullptr;
    current_index_ = 1;
    IK key = read_key(str_index_key, ft);
    return as_record(f1.s_->first(&key));
  }
  record* next_index() override {
    if (current_index_ != 1) return nullptr;
    return as_record(f1.s_->next(nullptr));
  }
  // The first record of the key, on the same cursor as first_index.
  record* get_index(const char* index_name, const char* str_index_key, format_type ft) override {
    if (!is_mine(index_name) || str_index_key == nullptr) return nullptr;
    IK key = read_key(str_index_key, ft);
    return as_record(f1.s_->first(&key));
  }

  void dump() override {
    T::dump();
    TPLMDB_LOG_LINE(log::XLOG_DEBUG, "    ordered index [%s]:\n", typeid(IK).name());
    if (!log_enabled(log::XLOG_DEBUG)) return;
    void* key = nullptr;
    void* value = nullptr;
    for (bool more = f1.s_->first(&key, &value); more; more = f1.s_->next(&key, &value)) {
      const R* r = static_cast<const R*>(value);
      TPLMDB_LOG_LINE(log::XLOG_DEBUG, "        indexs[%p][%s]\n", value, r->to_string().c_str());
    }
  }

  void reset() override {
    T::reset();
    f1.s_->clear();
  }

 protected:
  // The index follows every change the triggers report, also when one of
  // them throws: the change has happened, and the index must neither lose
  // the record nor keep it under a key it no longer has (a later del would
  // then destroy a record the index still holds).
  void after_add(R* r) override {
    then_index([&] { T::after_add(r); },
               [&] {
                 if (r == nullptr) return;
                 IK key = index_key_of(*r);
                 f1.s_->insert(&key, r);
               });
  }
  // The pair goes also when a delete trigger throws: the record is
  // destroyed either way.
  void after_del(R* r) override {
    if (r == nullptr) {
      T::after_del(r);
      return;
    }
    struct drop {
      memory::storage* s;
      IK key;
      R* r;
      ~drop() { s->erase(&key, r); }
    } guard{f1.s_, index_key_of(*r), r};
    T::after_del(r);
  }
  // The pair moves to the record's new key. It is put in also when the key
  // stays (the storage keeps a pair once), so add_or_update puts back a
  // record an earlier failure left out of the index.
  void after_update(F* old_field, R* new_r) override {
    then_index([&] { T::after_update(old_field, new_r); },
               [&] {
                 if (old_field == nullptr || new_r == nullptr) return;
                 IK old_key = index_key_of(*old_field);
                 IK new_key = index_key_of(*new_r);
                 if (old_key.compare(new_key) != 0) f1.s_->erase(&old_key, new_r);
                 f1.s_->insert(&new_key, new_r);
               });
  }

 public:
  // Which index the last first_index opened: 0 none, 1 this one.
  int32_t current_index_ = 0;
  table_index_storage<KIND, IK, R> f1;

 private:
  static bool is_mine(const char* index_name) {
    return index_name != nullptr && std::strcmp(index_name, IK::NAME()) == 0;
  }
  static record* as_record(void* r) { return static_cast<R*>(r); }
  // Runs the triggers, then the index change, which runs as well when a
  // trigger throws (the trigger's exception then passes on).
  template <class TRIGGERS, class CHANGE>
  static void then_index(TRIGGERS triggers, CHANGE change) {
    try {
      triggers();
    } catch (...) {
      change();
      throw;
    }
    change();
  }
  static IK index_key_of(const F& f) {
    IK key;
    key.init();
    IK::get_field_describe()->init_from_other_field(reinterpret_cast<const char*>(&f),
                                                    F::get_field_describe(), &key);
    return key;
  }
  static IK read_key(const char* text, format_type ft) {
    IK key;
    key.init();
    read_text(IK::get_field_describe(), ft, text, text_length(text, 0), &key);
    return key;
  }
};

}  // namespace vadro::tplmdb
