// The table factory as this program loaded it: the platform's six tables,
// registered while the program loaded, made by name.
#include "frame/tplmdb/table_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "platform/mdb/platform_tables.h"
#include "tests/support/captured_log.h"
#include "tests/support/log_level_guard.h"

namespace vadro::quillmar {
namespace {

using tplmdb::table;
using tplmdb::table_factory;

std::unique_ptr<table> make(const char* name) {
  return std::unique_ptr<table>(table_factory::get_instance()->create_table(name, nullptr));
}

TEST(TableFactory, DumpListsTheSixTablesInOrder) {
  test_support::log_level_guard level;
  test_support::log_level_guard::set(log::XLOG_DEBUG);
  test_support::captured_log log;
  table_factory::get_instance()->dump();
  std::string text = log.text();
  const char* expected[] = {
      "========== table_factory::dump ==========\n",
      "    table creator[depth_market_data]\n",
      "    table creator[ins_price_encode_info]\n",
      "    table creator[multi_address]\n",
      "    table creator[user]\n",
      "    table creator[user_right]\n",
      "    table creator[user_sub_product]\n",
  };
  std::size_t pos = 0;
  int lines = 0;
  for (std::size_t at = text.find("DEBUG "); at != std::string::npos;
       at = text.find("DEBUG ", at + 1)) {
    ++lines;
  }
  for (const char* line : expected) {
    const std::size_t at = text.find(std::string("DEBUG ") + line, pos);
    ASSERT_NE(at, std::string::npos) << line << " after " << pos << " in\n" << text;
    pos = at + 1;
  }
  EXPECT_EQ(lines, 7) << text;
}

TEST(TableFactory, MakesEachTableByName) {
  struct named {
    const char* name;
    const std::type_info& type;
  };
  const named tables[] = {
      {"user", typeid(user_table)},
      {"user_right", typeid(user_right_table)},
      {"user_sub_product", typeid(user_sub_product_table)},
      {"depth_market_data", typeid(depth_market_data_table)},
      {"multi_address", typeid(multi_address_table)},
      {"ins_price_encode_info", typeid(ins_price_encode_info_table)},
  };
  for (const auto& n : tables) {
    SCOPED_TRACE(n.name);
    std::unique_ptr<table> t = make(n.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(typeid(*t), n.type);
    EXPECT_STREQ(t->name(), n.name);
    EXPECT_STREQ(t->get_record_describe()->name(), n.name);
    EXPECT_EQ(t->get(tplmdb::FORMAT_CSV, "1", 0), nullptr);  // empty
    const bool indexed = std::string(n.name) == "user_sub_product";
    t->first_index("user_sub_product_user_id_index", "1", tplmdb::FORMAT_CSV);
    EXPECT_EQ(t->get_index("user_sub_product_user_id_index", "1", tplmdb::FORMAT_CSV), nullptr);
    if (indexed) {
      auto* index = dynamic_cast<user_sub_product_table*>(t.get());
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(index->current_index_, 1);  // the name was its own
    }
  }
}

TEST(TableFactory, UnknownNameGivesNullAndAnError) {
  test_support::captured_log log;
  EXPECT_EQ(make("users"), nullptr);
  EXPECT_EQ(make(""), nullptr);
  EXPECT_EQ(make(nullptr), nullptr);
  EXPECT_EQ(log.count("ERROR", "table_factory:create_table, none table[users]\n"), 1) << log.text();
  EXPECT_EQ(log.count("ERROR", "table_factory:create_table, none table[]\n"), 2) << log.text();
}

TEST(TableFactory, SecondRegistrationKeepsTheFirstCreator) {
  test_support::captured_log log;
  bool called = false;
  table_factory::get_instance()->register_creator("user", [&](memory::mem_pool*) -> table* {
    called = true;
    return nullptr;
  });
  EXPECT_EQ(log.count("WARN ",
                      "table_factory:register_creator, duplicate register table "
                      "creator[user]\n"),
            1)
      << log.text();
  std::unique_ptr<table> t = make("user");
  EXPECT_FALSE(called);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(typeid(*t), typeid(user_table));
}

}  // namespace
}  // namespace vadro::quillmar
