// The typed record templates. record_tpl over R (the record type) and F (its
// field type) is the record's field part and owns R's one record
// description, built on first use and at the latest while the program
// loads. record_tpl_warpper over R, F and FOREIGN (foreign_tpl_0 or a
// foreign_tpl_1) is the complete record: the field part, the untyped
// record interface and the link part.
//
// A record type declares, besides deriving from record_tpl_warpper:
//   using primary_key = <its primary key type>;
//   static constexpr const char* record_name = "<its name>";
//   explicit R(memory::mem_pool* pool);
// Records live in units their table takes from its storage: the table
// constructs and destroys them in place.
#pragma once

#include <cstdint>
#include <memory>

#include "frame/log/log_define.h"
#include "frame/memory/mem_pool.h"
#include "frame/tplmdb/record.h"
#include "frame/tplmdb/record_describe.h"
#include "frame/tplmdb/tplmdb_log.h"

namespace vadro::tplmdb {

template <class R, class F>
class record_tpl : public F {
 public:
  using field_type = F;

  record_tpl() = default;
  virtual ~record_tpl() = default;

  // Copies every member of f into the field part; f may be the field part
  // itself.
  R& assign(const F& f) {
    F& mine = *this;
    if (&f != &mine) mine = f;
    return static_cast<R&>(*this);
  }

  // The field part at INFO.
  void dump() const { TPLMDB_LOG_LINE(log::XLOG_INFO, "    record[%s]\n", F::to_string().c_str()); }

  // R's description; the first call builds it (once, whichever caller
  // comes first).
  static record_describe* get_record_describe() {
    static record_describe_wrapper wrapper;
    return &wrapper.desc;
  }
  static const char* name() { return get_record_describe()->name(); }
  // Builds R's description if not yet built.
  static void define_record() { get_record_describe(); }

 private:
  struct record_describe_wrapper {
    record_describe desc;
    record_describe_wrapper() { fill(desc); }
  };

  // A temporary R (null pool) shows where its field part and link storages
  // sit; its storages go with it.
  static void fill(record_describe& desc) {
    auto tmp = std::make_unique<R>(nullptr);
    const char* base = reinterpret_cast<const char*>(tmp.get());
    const F* field = tmp.get();
    desc.init(R::record_name, F::get_field_describe(), R::primary_key::get_field_describe(),
              static_cast<int>(reinterpret_cast<const char*>(field) - base));
    tmp->describe_foreigns(desc, tmp.get(), R::record_name);
  }

  class record_describe_initor {
   public:
    record_describe_initor() { define_record(); }
    void do_nothing() const {}
  };

  // Built while the program loads, which builds the description.
  inline static record_describe_initor describe_initor;
  // Naming its address instantiates describe_initor in every unit that
  // defines R.
  template <const record_describe_initor*>
  struct loaded_at_start {};
  using start_ = loaded_at_start<&describe_initor>;
};

template <class R, class F, class FOREIGN>
class record_tpl_warpper : public record_tpl<R, F>, public record, public FOREIGN {
 public:
  // The field part starts as a default-constructed F; pool goes to the
  // link storages (may be null).
  explicit record_tpl_warpper(memory::mem_pool* pool) : FOREIGN(pool) {}

  int dynamic_link_foreign(const char* name, void* r) override {
    return FOREIGN::dynamic_link_foreign(name, r);
  }
  int dynamic_unlink_foreign(const char* name) override {
    return FOREIGN::dynamic_unlink_foreign(name);
  }
  int dynamic_unlink_foreign(const char* name, format_type ft, const char* key) override {
    return FOREIGN::dynamic_unlink_foreign(name, ft, key);
  }
  record* dynamic_get_foreign(const char* name) override {
    return FOREIGN::dynamic_get_foreign(name);
  }
  record* dynamic_get_foreign(const char* name, format_type ft, const char* key) override {
    return FOREIGN::dynamic_get_foreign(name, ft, key);
  }
  record* dynamic_first_foreign(const char* name) override {
    return FOREIGN::dynamic_first_foreign(name);
  }
  record* dynamic_next_foreign() override { return FOREIGN::dynamic_next_foreign(); }
  void* get_field() override { return static_cast<F*>(this); }
  int dynamic_link_foreign(const char* name, record* r) override {
    return FOREIGN::dynamic_link_foreign(name, r);
  }

  // The field part at INFO, then the linked record at DEBUG.
  void dump() const {
    record_tpl<R, F>::dump();
    FOREIGN::dump_foreigns();
  }
};

}  // namespace vadro::tplmdb
