// Links from user records to user-right records, through the typed record
// interface and through the run-time record description.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame/tplmdb/table_factory.h"
#include "platform/mdb/platform_tables.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

using tplmdb::FORMAT_CSV;
using tplmdb::record;

class ForeignLink : public ::testing::Test {
 protected:
  user_right_record* right(int id) {
    user_right_field f;
    f.user_id = static_cast<std::int16_t>(id);
    f.primary_ip = "10.0.0.1";
    return rights_.add(f);
  }
  user_record* user(int id) {
    user_field f;
    f.user_id = static_cast<std::int16_t>(id);
    f.user_name = "ann";
    return users_.add(f);
  }
  static record* as_record(user_right_record* r) { return r; }

  user_right_table rights_{nullptr};
  user_table users_{nullptr};
};

TEST_F(ForeignLink, SecondLinkReplacesTheFirst) {
  user_right_record* a = right(1);
  user_right_record* b = right(2);
  user_record* u = user(1);
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), nullptr);
  EXPECT_EQ(u->dynamic_link_foreign("user_right", a), 0);
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), as_record(a));
  EXPECT_EQ(u->dynamic_link_foreign("user_right", b), 0);
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), as_record(b));
  // The key text of a unique link plays no part.
  EXPECT_EQ(u->dynamic_get_foreign("user_right", FORMAT_CSV, "1"), as_record(b));
  // The result is the record interface of the linked record.
  EXPECT_EQ(static_cast<user_right_field*>(u->dynamic_get_foreign("user_right")->get_field())
                ->user_id.get_value(),
            2);

  EXPECT_EQ(u->dynamic_unlink_foreign("user_right"), 0);
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), nullptr);
  EXPECT_EQ(u->dynamic_link_foreign("user_right", a), 0);
  EXPECT_EQ(u->dynamic_unlink_foreign("user_right", FORMAT_CSV, "7"), 0);
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), nullptr);
}

// Code that knows the tables only by name links the record interfaces the
// untyped add returns: the link gives back exactly the pointer linked, and
// the record descriptions see the foreign record at its own address.
TEST(ForeignLinkUntyped, TheLinkedRecordComesBackAsLinked) {
  auto make = [](const char* name) {
    return std::unique_ptr<tplmdb::table>(
        tplmdb::table_factory::get_instance()->create_table(name, nullptr));
  };
  std::unique_ptr<tplmdb::table> rights = make("user_right");
  std::unique_ptr<tplmdb::table> users = make("user");
  ASSERT_TRUE(rights && users);
  user_right_field rf;
  rf.user_id = 42;
  rf.primary_ip = "10.0.0.42";
  record* right = rights->add(&rf);
  user_field uf;
  uf.user_id = 42;
  uf.user_name = "ann";
  record* user = users->add(&uf);
  ASSERT_NE(right, nullptr);
  ASSERT_NE(user, nullptr);

  ASSERT_EQ(user->dynamic_link_foreign("user_right", right), 0);
  EXPECT_EQ(user->dynamic_get_foreign("user_right"), right);
  EXPECT_EQ(user->dynamic_get_foreign("user_right", FORMAT_CSV, "42"), right);
  EXPECT_EQ(user->dynamic_first_foreign("user_right"), right);
  EXPECT_EQ(static_cast<user_right_field*>(user->dynamic_get_foreign("user_right")->get_field())
                ->user_id.get_value(),
            42);
  const tplmdb::record_describe* d = users->get_record_describe();
  void* user_at = dynamic_cast<void*>(user);
  EXPECT_EQ(d->get_foreign(user_at, "user_right"), dynamic_cast<void*>(right));
  {
    test_support::log_level_guard level;
    test_support::log_level_guard::set(log::XLOG_DEBUG);
    test_support::captured_log log;
    d->dump(user_at);
    EXPECT_NE(log.text().find("10.0.0.42"), std::string::npos) << log.text();
  }

  // A record of another type is refused and the link kept; null empties it.
  EXPECT_EQ(user->dynamic_link_foreign("user_right", user), -1);
  EXPECT_EQ(user->dynamic_get_foreign("user_right"), right);
  EXPECT_EQ(user->dynamic_link_foreign("user", right), -1);
  EXPECT_EQ(user->dynamic_link_foreign("user_right", static_cast<record*>(nullptr)), 0);
  EXPECT_EQ(user->dynamic_get_foreign("user_right"), nullptr);
  // A record without links refuses the record interface as well.
  EXPECT_EQ(right->dynamic_link_foreign("user_right", right), -1);
}

TEST_F(ForeignLink, WrongNameGivesMinusOneOrNull) {
  user_right_record* a = right(1);
  user_record* u = user(1);
  u->dynamic_link_foreign("user_right", a);
  for (const char* name :
       {"user", "user_righ", "user_right ", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(u->dynamic_link_foreign(name, right(2)), -1);
    EXPECT_EQ(u->dynamic_unlink_foreign(name), -1);
    EXPECT_EQ(u->dynamic_unlink_foreign(name, FORMAT_CSV, "1"), -1);
    EXPECT_EQ(u->dynamic_get_foreign(name), nullptr);
    EXPECT_EQ(u->dynamic_get_foreign(name, FORMAT_CSV, "1"), nullptr);
    EXPECT_EQ(u->dynamic_first_foreign(name), nullptr);
    EXPECT_EQ(u->dynamic_next_foreign(), nullptr);
  }
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), as_record(a));  // nothing changed

  // A record without links answers the same to every name.
  record* r = a;
  EXPECT_EQ(r->dynamic_link_foreign("user_right", a), -1);
  EXPECT_EQ(r->dynamic_unlink_foreign("user_right"), -1);
  EXPECT_EQ(r->dynamic_get_foreign("user_right"), nullptr);
  EXPECT_EQ(r->dynamic_first_foreign("user_right"), nullptr);
  EXPECT_EQ(r->dynamic_next_foreign(), nullptr);
}

TEST_F(ForeignLink, WalkOfAUniqueLink) {
  user_right_record* a = right(1);
  user_record* u = user(1);
  EXPECT_EQ(u->dynamic_next_foreign(), nullptr);  // nothing opened
  u->dynamic_link_foreign("user_right", a);
  EXPECT_EQ(u->dynamic_first_foreign("user_right"), as_record(a));
  EXPECT_EQ(u->dynamic_next_foreign(), nullptr);
  EXPECT_EQ(u->dynamic_first_foreign("user"), nullptr);
  EXPECT_EQ(u->dynamic_next_foreign(), nullptr);
}

TEST_F(ForeignLink, RecordDescriptionsOfThePlatform) {
  const tplmdb::record_describe* d = user_record::get_record_describe();
  EXPECT_STREQ(d->name(), "user");
  EXPECT_EQ(d->get_field_describe(), user_field::get_field_describe());
  EXPECT_EQ(d->get_primary_describe(), user_primary_key::get_field_describe());
  ASSERT_EQ(d->foreign_describes().size(), 1u);
  EXPECT_STREQ(d->foreign_describes()[0]->foreign_desc->name(), "user_right");

  user_record* u = user(5);
  EXPECT_EQ(d->get_field(u), static_cast<void*>(static_cast<user_field*>(u)));

  const tplmdb::record_describe* others[] = {
      user_right_record::get_record_describe(), user_sub_product_record::get_record_describe(),
      depth_market_data_record::get_record_describe(), multi_address_record::get_record_describe(),
      ins_price_encode_info_record::get_record_describe()};
  for (const auto* o : others) {
    SCOPED_TRACE(o->name());
    EXPECT_TRUE(o->foreign_describes().empty());
    EXPECT_NE(o->get_field_describe(), nullptr);
    EXPECT_NE(o->get_primary_describe(), nullptr);
  }
  EXPECT_EQ(depth_market_data_record::get_record_describe()->get_primary_describe(),
            depth_market_data_primary_key::get_field_describe());
}

TEST_F(ForeignLink, UntypedOperationsThroughTheDescription) {
  const tplmdb::record_describe* d = user_record::get_record_describe();
  user_right_record* a = right(1);
  user_record* u = user(1);

  // Linking builds the key from the foreign record, then stores it.
  d->link_foreign(u, "user_right", a);
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), as_record(a));
  EXPECT_EQ(d->get_foreign(u, "user_right"), static_cast<void*>(a));
  // A unique link has no keyed look-up.
  EXPECT_EQ(d->get_foreign(u, "user_right", "1", FORMAT_CSV), nullptr);
  void* handler = nullptr;
  EXPECT_EQ(d->first_foreign(u, "user_right", &handler), static_cast<void*>(a));
  EXPECT_NE(handler, nullptr);
  EXPECT_EQ(d->next_foreign(handler), nullptr);

  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  test_support::captured_log log;
  d->dump(u);
  std::string text = log.text();
  EXPECT_NE(text.find("record[user_field:"), std::string::npos) << text;
  EXPECT_NE(text.find("foreigns["), std::string::npos) << text;

  // A name the record does not have: a warning, nothing changes.
  void* untouched = &handler;
  EXPECT_EQ(d->first_foreign(u, "users", &untouched), nullptr);
  EXPECT_EQ(untouched, static_cast<void*>(&handler));
  d->unlink_foreign(u, "users");
  EXPECT_EQ(log.count("WARN ",
                      "record_describe::get_foreign_storage, none foreign[users] in "
                      "record[user]"),
            2);
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), as_record(a));

  d->unlink_foreign(u, "user_right", "1", FORMAT_CSV);
  EXPECT_EQ(d->get_foreign(u, "user_right"), nullptr);
  d->link_foreign(u, "user_right", a);
  d->unlink_foreign(u, "user_right");
  EXPECT_EQ(d->get_foreign(u, "user_right"), nullptr);
}

TEST_F(ForeignLink, DescriptionKeepsOneEntryPerForeignType) {
  tplmdb::record_describe d;
  d.init("probe", user_field::get_field_describe(), user_primary_key::get_field_describe(), 8);
  EXPECT_EQ(d.init(user_right_record::get_record_describe(), 40), 0);
  EXPECT_EQ(d.init(user_right_record::get_record_describe(), 48), -1);
  ASSERT_EQ(d.foreign_describes().size(), 1u);
  EXPECT_EQ(d.foreign_describes()[0]->foreign_storage_offset, 40);
  EXPECT_NE(d.get_foreign_describe("user_right"), nullptr);
  EXPECT_EQ(d.get_foreign_describe("user"), nullptr);
  EXPECT_EQ(d.get_foreign_describe(nullptr), nullptr);
}

// Deleting a linked record leaves the link in place (callers unlink
// first); the link is only a pointer, so nothing reads the freed record.
TEST_F(ForeignLink, UnlinkBeforeDeletingTheForeignRecord) {
  user_right_record* a = right(1);
  user_record* u = user(1);
  u->dynamic_link_foreign("user_right", a);
  u->dynamic_unlink_foreign("user_right");
  rights_.del(static_cast<record*>(a));
  EXPECT_EQ(u->dynamic_get_foreign("user_right"), nullptr);
  EXPECT_EQ(rights_.size(), 0u);
}

}  // namespace
}  // namespace vadro::quillmar

namespace vadro::quillmar {
namespace {

// The dumps print each record through its field text form, with its link
// and, for the indexed table, the index's pairs.
TEST(TableDump, ShowsRecordsLinksAndIndex) {
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  user_right_table rights(nullptr);
  user_table users(nullptr);
  user_sub_product_table products(nullptr);
  user_right_field rf;
  rf.user_id = 1;
  user_right_record* right = rights.add(rf);
  user_field uf;
  uf.user_id = 1;
  uf.user_name = "ann";
  users.add(uf)->dynamic_link_foreign("user_right", right);
  user_sub_product_field pf;
  pf.user_id = 1;
  pf.product_id = "IF";
  products.add(pf);

  test_support::captured_log log;
  users.dump();
  products.dump();
  user_record::get_record_describe()->dump();
  const std::string text = log.text();
  for (const char* part :
       {"INFO  table[user]:\n", "INFO      record[user_field:", "DEBUG         foreign[user_right][",
        "INFO  table[user_sub_product]:\n", "DEBUG     ordered index [",
        "DEBUG         indexs[", "DEBUG record_describe::dump, record_name[user], foreign_types: \n",
        "DEBUG     foreign[user_right], offset["}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }

  // Below the level nothing is written.
  test_support::log_level_guard::set(log::XLOG_WARNING);
  test_support::captured_log quiet;
  users.dump();
  products.dump();
  EXPECT_EQ(quiet.text(), "");
}

}  // namespace
}  // namespace vadro::quillmar
