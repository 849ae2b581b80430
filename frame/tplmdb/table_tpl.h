// The template tables: a named table of records of type R, keyed by R's
// primary key type and kept in a storage container, with a typed interface
// (add, add-or-update, delete, look up, iterate) besides the untyped one of
// table. Every change runs the commit triggers, lists of callables that
// code holding the table fills; a derived table keeps an index by
// overriding the trigger operations (table_index_tpl_1).
//
// The table owns its storage, its records (constructed in units of the
// storage's allocator, addresses stable for their life) and its trigger
// objects; linked foreign records are not owned. One thread at a time: the
// storage's units come from a per-thread allocator without a lock.
//
// Each concrete table class TABLE derives from table_tpl<NO, TABLE, R, kind>,
// has a constructor TABLE(memory::mem_pool*), and registers with the table
// factory under R's record name while the program loads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/log/xlog.h"
#include "frame/memory/mem_pool.h"
#include "frame/storage/storage_factory.h"
#include "frame/tplmdb/record_describe.h"
#include "frame/tplmdb/table.h"
#include "frame/tplmdb/table_factory.h"
#include "frame/tplmdb/tplmdb_define.h"
#include "frame/tplmdb/tplmdb_log.h"

namespace vadro::tplmdb {

// The primary storage of a table; only the unordered kind is built.
template <class R, int PRIMARY>
class table_storage;

template <class R>
class table_storage<R, PRIMARY_UNORDERED> : public table {
  using primary_key = typename R::primary_key;

 public:
  // Keys hash and compare through the key type's description.
  explicit table_storage(memory::mem_pool* pool) {
    s_ = memory::storage_factory::create_unordered_storage(
        [](void* k) { return typename primary_key::hash_functor()(k); },
        [](void* a, void* b) { return typename primary_key::equal_to_functor()(a, b); },
        static_cast<int>(sizeof(primary_key)), static_cast<int>(sizeof(R)), pool);
  }
  ~table_storage() override { memory::storage_factory::destroy(s_); }
};

template <std::uint16_t NO, class TABLE, class R, int PRIMARY>
class table_tpl : public table_storage<R, PRIMARY> {
 public:
  using record_type = R;
  using field_type = typename R::field_type;
  using primary_key = typename R::primary_key;
  using F = field_type;
  using PK = primary_key;

  using add_trigger = std::function<void(R*)>;
  using update_trigger = std::function<void(F* old_field, R* r)>;
  using delete_trigger = std::function<void(R*)>;
  using before_update_trigger = std::function<void(R* r, const F& new_field)>;

  explicit table_tpl(memory::mem_pool* pool) : table_storage<R, PRIMARY>(pool) {}
  ~table_tpl() override { table_tpl::reset(); }

  // The typed operations hide the untyped ones of the same names.
  using table::add;
  using table::add_or_update;
  using table::del;
  using table::get;

  std::uint32_t size() const { return static_cast<std::uint32_t>(this->s_->size()); }
  // Walks in storage order (an unordered storage gives the same order both
  // ways), on the storage's single cursor: one walk at a time per table.
  R* first() { return static_cast<R*>(this->s_->first()); }
  R* next() { return static_cast<R*>(this->s_->next()); }
  R* rfirst() { return static_cast<R*>(this->s_->rfirst()); }
  R* rnext() { return static_cast<R*>(this->s_->rnext()); }
  const R* first() const { return static_cast<const R*>(std::as_const(*this->s_).first()); }
  const R* next() const { return static_cast<const R*>(std::as_const(*this->s_).next()); }
  const R* rfirst() const { return static_cast<const R*>(std::as_const(*this->s_).rfirst()); }
  const R* rnext() const { return static_cast<const R*>(std::as_const(*this->s_).rnext()); }

  R* get(const PK& key) {
    PK k = key;
    return static_cast<R*>(this->s_->get(&k));
  }
  const R* get(const PK& key) const {
    PK k = key;
    return static_cast<const R*>(std::as_const(*this->s_).get(&k));
  }

  // The record of f's key: an existing one is returned unchanged, without
  // triggers. Exceptions of the storage pass on with nothing added.
  R* add(const F& f) {
    PK key = key_of(f);
    if (R* r = get(key)) return r;
    R* r = make_record(f);
    insert(key, r);
    after_add(r);
    return r;
  }

  R* add_or_update(const F& f) {
    PK key = key_of(f);
    if (R* r = get(key)) {
      before_update(r, f);
      F old_field = static_cast<const F&>(*r);
      r->assign(f);
      after_update(&old_field, r);
      after_add_or_update(&old_field, r);
      return r;
    }
    R* r = make_record(f);
    insert(key, r);
    after_add(r);
    after_add_or_update(nullptr, r);
    return r;
  }

  // A missing key runs no trigger. The record is destroyed after the
  // delete triggers, also when one of them throws.
  void del(const PK& key) {
    PK k = key;
    R* r = static_cast<R*>(this->s_->get(&k));
    if (r == nullptr) return;
    this->s_->erase(&k);
    struct release {
      table_tpl* t;
      R* r;
      ~release() { t->destroy(r); }
    } guard{this, r};
    after_del(r);
  }

  // Untyped face.
  const char* name() override { return R::name(); }
  const record_describe* get_record_describe() override { return R::get_record_describe(); }
  const field_describe* get_field_describe() override { return F::get_field_describe(); }
  record* add(void* field) override {
    if (field == nullptr) return nullptr;
    return add(*static_cast<const F*>(field));
  }
  record* add_or_update(void* field) override {
    if (field == nullptr) return nullptr;
    return add_or_update(*static_cast<const F*>(field));
  }
  void del(void* key) override {
    if (key != nullptr) del(*static_cast<const PK*>(key));
  }
  void del(record* r) override {
    if (r != nullptr) del(key_of(*static_cast<const F*>(r->get_field())));
  }
  record* add(format_type ft, const char* value, int len) override {
    F f;
    const int n = text_length(value, len);
    if (value == nullptr || len < 0 || !is_format(ft) ||
        read_text(F::get_field_describe(), ft, value, n, &f) != 0) {
      VADRO_LOG_WARNING("table_tpl::%s, unreadable record, table[%s], format[%d], value[%.*s]\n",
                        R::name(), static_cast<int>(ft), value != nullptr && len >= 0 ? n : 0,
                        value != nullptr ? value : "");
      return nullptr;
    }
    return add(f);
  }
  // The key is read as one CSV line, then again in the form ft when that
  // is JSON or REST (members the second read does not name keep the first
  // read's values); an unreadable text looks up what the reads left.
  record* get(format_type ft, const char* value, int len) override {
    if (value == nullptr || len < 0) return nullptr;
    const int n = text_length(value, len);
    PK key;
    key.init();
    read_text(PK::get_field_describe(), FORMAT_CSV, value, n, &key);
    if (ft != FORMAT_CSV && is_format(ft)) read_text(PK::get_field_describe(), ft, value, n, &key);
    return get(key);
  }

  void dump() override {
    TPLMDB_LOG_LINE(log::XLOG_INFO, "table[%s]:\n", R::name());
    for (R* r = first(); r != nullptr; r = next()) r->dump();
  }

  // Destroys every record and every trigger. Links other tables' records
  // hold to these records are left dangling: unlink them first.
  void reset() override {
    for (void* v = this->s_->first(); v != nullptr; v = this->s_->next()) {
      static_cast<R*>(v)->~R();
      this->s_->delloc(v);
    }
    this->s_->clear();
    add_commit_triggers_.clear();
    update_commit_triggers_.clear();
    add_or_update_commit_triggers_.clear();
    delete_commit_triggers_.clear();
    before_update_triggers_.clear();
  }

  // A new table of the concrete class; the pool goes to every storage it
  // makes. Parts built before a failure are destroyed and the exception
  // passes on.
  static table* create_table(memory::mem_pool* mem_pool) { return new TABLE(mem_pool); }

  // Filled by code that holds the table; run in list order. An entry with
  // no target throws std::bad_function_call when reached.
  std::vector<std::unique_ptr<add_trigger>> add_commit_triggers_;
  std::vector<std::unique_ptr<update_trigger>> update_commit_triggers_;
  std::vector<std::unique_ptr<update_trigger>> add_or_update_commit_triggers_;
  std::vector<std::unique_ptr<delete_trigger>> delete_commit_triggers_;
  std::vector<std::unique_ptr<before_update_trigger>> before_update_triggers_;

 protected:
  virtual void after_add(R* r) { run(add_commit_triggers_, r); }
  virtual void before_update(R* r, const F& new_field) {
    run(before_update_triggers_, r, new_field);
  }
  virtual void after_update(F* old_field, R* r) { run(update_commit_triggers_, old_field, r); }
  virtual void after_add_or_update(F* old_field, R* r) {
    run(add_or_update_commit_triggers_, old_field, r);
  }
  virtual void after_del(R* r) { run(delete_commit_triggers_, r); }

  // The key of a field: each key member from the same-named field member.
  static PK key_of(const F& f) {
    PK key;
    key.init();
    PK::get_field_describe()->init_from_other_field(reinterpret_cast<const char*>(&f),
                                                    F::get_field_describe(), &key);
    return key;
  }

 private:
  template <class LIST, class... A>
  static void run(const LIST& list, A&&... args) {
    // By position: a trigger may add to the list it runs from.
    for (std::size_t i = 0; i < list.size(); ++i) (*list[i])(args...);
  }

  // A record in a unit of the storage, holding a copy of f.
  R* make_record(const F& f) {
    void* unit = this->s_->alloc();
    R* r = nullptr;
    try {
      r = ::new (unit) R(nullptr);
    } catch (...) {
      this->s_->delloc(unit);
      throw;
    }
    r->assign(f);
    return r;
  }
  // A record the storage refuses is destroyed and its unit given back.
  void insert(PK& key, R* r) {
    try {
      this->s_->insert(&key, r);
    } catch (...) {
      destroy(r);
      throw;
    }
  }
  void destroy(R* r) {
    r->~R();
    this->s_->delloc(r);
  }

  // Registers TABLE once, whoever comes first: its creator while the
  // program loads, or an earlier explicit call.
  class table_creator_initor {
   public:
    table_creator_initor() { register_table(); }
    void do_nothing() const {}
  };

 public:
  static void register_table() {
    static const bool registered = [] {
      table_factory::get_instance()->register_creator(R::name(), &table_tpl::create_table);
      return true;
    }();
    (void)registered;
  }

  inline static table_creator_initor table_creator;

 private:
  // Naming its address instantiates table_creator in every unit that
  // defines TABLE.
  template <const table_creator_initor*>
  struct loaded_at_start {};
  using start_ = loaded_at_start<&table_creator>;
};

}  // namespace vadro::tplmdb
