// The template table's commit triggers, its text operations and its
// failure paths, on the platform's user table.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/storage/storage_factory.h"
#include "platform/mdb/platform_tables.h"
#include "tests/support/captured_log.h"

namespace vadro::quillmar {
namespace {

using tplmdb::FORMAT_CSV;
using tplmdb::FORMAT_JSON;
using tplmdb::FORMAT_REST;
using tplmdb::format_type;

user_field make_user(int id, const char* name) {
  user_field f;
  f.user_id = static_cast<std::int16_t>(id);
  f.user_name = name;
  f.password = "pw";
  f.status = 1;
  return f;
}

user_primary_key key_of(int id) {
  user_primary_key k;
  k.init();
  k.user_id = static_cast<std::int16_t>(id);
  return k;
}

std::string show(const user_field* f) {
  if (f == nullptr) return "null";
  return std::to_string(f->user_id.get_value()) + ":" + f->user_name.get_value();
}

// Writes one line per trigger call: its name and its arguments as the
// record and field contents seen at the time of the call.
struct recorder {
  std::vector<std::string> calls;

  void attach(user_table& t) {
    t.add_commit_triggers_.push_back(std::make_unique<user_table::add_trigger>(
        [this](user_record* r) { calls.push_back("after_add " + show(r)); }));
    t.before_update_triggers_.push_back(std::make_unique<user_table::before_update_trigger>(
        [this](user_record* r, const user_field& f) {
          calls.push_back("before_update " + show(r) + " -> " + show(&f));
        }));
    t.update_commit_triggers_.push_back(
        std::make_unique<user_table::update_trigger>([this](user_field* old, user_record* r) {
          calls.push_back("after_update " + show(old) + " -> " + show(r));
        }));
    t.add_or_update_commit_triggers_.push_back(
        std::make_unique<user_table::update_trigger>([this](user_field* old, user_record* r) {
          calls.push_back("after_add_or_update " + show(old) + " -> " + show(r));
        }));
    t.delete_commit_triggers_.push_back(std::make_unique<user_table::delete_trigger>(
        [this](user_record* r) { calls.push_back("after_del " + show(r)); }));
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using lines = std::vector<std::string>;

TEST(TableTriggers, EachChangeRunsItsTriggersInOrderWithTheirArguments) {
  user_table t(nullptr);
  recorder rec;
  rec.attach(t);

  user_record* a = t.add(make_user(1, "ann"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(rec.take(), lines({"after_add 1:ann"}));

  // An existing key through add: the first record, unchanged, no trigger.
  EXPECT_EQ(t.add(make_user(1, "other")), a);
  EXPECT_EQ(show(a), "1:ann");
  EXPECT_TRUE(rec.take().empty());

  user_record* b = t.add_or_update(make_user(2, "bob"));
  EXPECT_EQ(rec.take(), lines({"after_add 2:bob", "after_add_or_update null -> 2:bob"}));

  // An existing key: before_update sees the record as it was, the two
  // after triggers the old field and the updated record.
  EXPECT_EQ(t.add_or_update(make_user(2, "bea")), b);
  EXPECT_EQ(rec.take(), lines({"before_update 2:bob -> 2:bea", "after_update 2:bob -> 2:bea",
                               "after_add_or_update 2:bob -> 2:bea"}));

  t.del(key_of(9));
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(t.size(), 2u);

  // The record is whole while its delete trigger runs, and gone after.
  t.del(key_of(1));
  EXPECT_EQ(rec.take(), lines({"after_del 1:ann"}));
  EXPECT_EQ(t.get(key_of(1)), nullptr);
  EXPECT_EQ(t.size(), 1u);

  // Untyped delete by record builds the key from the record.
  t.del(static_cast<tplmdb::record*>(b));
  EXPECT_EQ(rec.take(), lines({"after_del 2:bea"}));
  EXPECT_EQ(t.size(), 0u);
}

TEST(TableTriggers, ResetRemovesRecordsAndTriggers) {
  user_table t(nullptr);
  recorder rec;
  rec.attach(t);
  t.add(make_user(1, "ann"));
  t.add(make_user(2, "bob"));
  rec.take();

  t.reset();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.first(), nullptr);
  EXPECT_TRUE(rec.take().empty());  // reset is no deletion

  t.add(make_user(3, "cid"));
  t.add_or_update(make_user(3, "cy"));
  t.del(key_of(3));
  EXPECT_TRUE(rec.take().empty());
  EXPECT_TRUE(t.add_commit_triggers_.empty());
}

TEST(TableTriggers, EmptyTriggerThrowsAfterTheChange) {
  user_table t(nullptr);
  t.add_commit_triggers_.push_back(std::make_unique<user_table::add_trigger>());
  EXPECT_THROW(t.add(make_user(1, "ann")), std::bad_function_call);
  EXPECT_NE(t.get(key_of(1)), nullptr);
}

TEST(TableTriggers, ThrowingDeleteTriggerStillReleasesTheRecord) {
  user_table t(nullptr);
  t.add(make_user(1, "ann"));
  t.delete_commit_triggers_.push_back(std::make_unique<user_table::delete_trigger>(
      [](user_record*) { throw std::runtime_error("trigger"); }));
  EXPECT_THROW(t.del(key_of(1)), std::runtime_error);
  EXPECT_EQ(t.size(), 0u);  // and the leak check finds its link storage freed
}

TEST(TableTriggers, TypedWalkVisitsEveryRecordOnce) {
  user_table t(nullptr);
  for (int i = 1; i <= 5; ++i) t.add(make_user(i, "u"));
  int sum = 0;
  int count = 0;
  for (user_record* r = t.first(); r != nullptr; r = t.next()) {
    sum += r->user_id.get_value();
    ++count;
  }
  EXPECT_EQ(count, 5);
  EXPECT_EQ(sum, 15);
}

// --- text operations ---

TEST(TableText, GetReadsTheKeyFromTheGivenLengthOnly) {
  user_table t(nullptr);
  user_record* seven = t.add(make_user(7, "g"));
  t.add(make_user(71, "h"));

  // A heap buffer without a terminator: reading past len is an overflow.
  std::unique_ptr<char[]> raw(new char[2]{'7', '1'});
  EXPECT_EQ(t.get(FORMAT_CSV, raw.get(), 1), seven);
  EXPECT_NE(t.get(FORMAT_CSV, raw.get(), 2), nullptr);
  EXPECT_NE(t.get(FORMAT_CSV, raw.get(), 2), seven);

  struct text_case {
    int ft;
    const char* text;
    int len;
    bool found;
  };
  const text_case cases[] = {
      {FORMAT_CSV, "7", 0, true},
      {0, "7", 0, true},  // no such form: the CSV read alone
      {FORMAT_JSON, "{\"user_id\":7}", 0, true},
      {FORMAT_REST, "user_id=7", 0, true},
      {FORMAT_CSV, "8", 0, false},
      {FORMAT_CSV, "7", -1, false},
      {FORMAT_CSV, nullptr, 0, false},
      {FORMAT_JSON, nullptr, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " format " + std::to_string(c.ft));
    tplmdb::record* r = t.get(static_cast<format_type>(c.ft), c.text, c.len);
    if (c.found) {
      EXPECT_EQ(r, static_cast<tplmdb::record*>(seven));
    } else {
      EXPECT_EQ(r, nullptr);
    }
  }
}

TEST(TableText, AddRefusesWhatItCannotRead) {
  user_table t(nullptr);
  test_support::captured_log log;

  tplmdb::record* r = t.add(FORMAT_CSV, "5,eve,secret,1,09:30:00", 0);
  ASSERT_NE(r, nullptr);
  auto* f = static_cast<user_field*>(r->get_field());
  EXPECT_EQ(show(f), "5:eve");
  EXPECT_STREQ(f->password.get_value(), "secret");

  ASSERT_NE(t.add(FORMAT_JSON, "{\"user_id\":6,\"user_name\":\"fay\"}", 0), nullptr);
  ASSERT_NE(t.add(FORMAT_REST, "user_id=8&user_name=gus", 0), nullptr);
  // len cuts the text: only the first line is read.
  ASSERT_NE(t.add(FORMAT_CSV, "9,hal,p,1,t\n10,ivy,p,1,t", 11), nullptr);
  EXPECT_NE(t.get(key_of(9)), nullptr);
  EXPECT_EQ(t.size(), 4u);

  struct bad_case {
    int ft;
    const char* text;
    int len;
  };
  const bad_case bad[] = {
      {0, "11,jo,p,1,t", 0},     // no such form
      {7, "11,jo,p,1,t", 0},     // no such form
      {FORMAT_CSV, "11,jo", 0},  // columns missing
      {FORMAT_JSON, "{\"nobody\":1}", 0},
      {FORMAT_CSV, nullptr, 0},
      {FORMAT_CSV, "11,jo,p,1,t", -3},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " format " + std::to_string(c.ft));
    EXPECT_EQ(t.add(static_cast<format_type>(c.ft), c.text, c.len), nullptr);
  }
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(t.get(key_of(0)), nullptr);  // no default record slipped in
  EXPECT_EQ(t.get(key_of(11)), nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("table_tpl::add, unreadable record, table[user], format[0]"),
            std::string::npos)
      << text;
}

TEST(TableText, UntypedFaceNamesTheTableAndItsTypes) {
  user_table t(nullptr);
  tplmdb::table& u = t;
  EXPECT_STREQ(u.name(), "user");
  EXPECT_EQ(u.get_field_describe(), user_field::get_field_describe());
  EXPECT_STREQ(u.get_record_describe()->name(), "user");
  EXPECT_EQ(u.add(nullptr), nullptr);
  user_field f = make_user(4, "dan");
  tplmdb::record* r = u.add(&f);
  ASSERT_NE(r, nullptr);
  user_primary_key k = key_of(4);
  EXPECT_EQ(u.get(static_cast<void*>(&k)), static_cast<void*>(static_cast<user_record*>(r)));
  f.user_name = "dot";
  EXPECT_EQ(u.add_or_update(&f), r);
  EXPECT_EQ(show(static_cast<user_field*>(r->get_field())), "4:dot");
  EXPECT_EQ(u.first_index("user_sub_product_user_id_index", "4", FORMAT_CSV), nullptr);
  EXPECT_EQ(u.next_index(), nullptr);
  u.del(static_cast<void*>(&k));
  EXPECT_EQ(t.size(), 0u);
}

// --- a storage that refuses inserts ---

// Forwards to a real storage, counting units, and throws from insert on
// demand.
class refusing_storage : public memory::storage {
 public:
  explicit refusing_storage(memory::storage* inner) : storage(inner->get_type()), s_(inner) {}
  ~refusing_storage() override { memory::storage_factory::destroy(s_); }

  bool refuse = false;
  int units_out = 0;

  void insert(void* key, void* value) override {
    if (refuse) throw std::bad_alloc();
    s_->insert(key, value);
  }
  void erase(void* key) override { s_->erase(key); }
  void* get(void* key) override { return s_->get(key); }
  void* get(void* key) const override { return std::as_const(*s_).get(key); }
  void* first() override { return s_->first(); }
  void* next() override { return s_->next(); }
  void* first() const override { return std::as_const(*s_).first(); }
  void* next() const override { return std::as_const(*s_).next(); }
  void* rfirst() override { return s_->rfirst(); }
  void* rnext() override { return s_->rnext(); }
  void* rfirst() const override { return std::as_const(*s_).rfirst(); }
  void* rnext() const override { return std::as_const(*s_).rnext(); }
  bool first(void** k, void** v) override { return s_->first(k, v); }
  bool next(void** k, void** v) override { return s_->next(k, v); }
  bool first(void** k, void** v) const override { return std::as_const(*s_).first(k, v); }
  bool next(void** k, void** v) const override { return std::as_const(*s_).next(k, v); }
  size_t size() const override { return s_->size(); }
  void clear() override { s_->clear(); }
  void* alloc() override {
    ++units_out;
    return s_->alloc();
  }
  void delloc(void* unit) override {
    --units_out;
    s_->delloc(unit);
  }
  void reserve(size_t n) override { s_->reserve(n); }

 private:
  memory::storage* s_;
};

class refusing_user_table : public user_table {
 public:
  refusing_user_table() : user_table(nullptr) {
    refusing_ = new refusing_storage(s_);
    s_ = refusing_;
  }
  refusing_storage* refusing_;
};

TEST(TableFailure, RecordTheStorageRefusesIsDestroyedAndReleased) {
  refusing_user_table t;
  t.add(make_user(1, "ann"));
  EXPECT_EQ(t.refusing_->units_out, 1);

  t.refusing_->refuse = true;
  EXPECT_THROW(t.add(make_user(2, "bob")), std::bad_alloc);
  EXPECT_THROW(t.add_or_update(make_user(3, "cid")), std::bad_alloc);
  EXPECT_EQ(t.refusing_->units_out, 1);  // the record's unit came back
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.get(key_of(2)), nullptr);
  // Each refused user record had made its link storage: the leak check at
  // exit finds them freed.

  t.refusing_->refuse = false;
  EXPECT_NE(t.add(make_user(2, "bob")), nullptr);
  EXPECT_EQ(t.refusing_->units_out, 2);
  t.reset();
  EXPECT_EQ(t.refusing_->units_out, 0);
}

}  // namespace
}  // namespace vadro::quillmar
