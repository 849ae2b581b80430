// The multi-unordered index against a std::unordered_multimap model, on the
// platform's user-product table (index key inside the primary key) and on a
// table of this test whose index key lies outside the primary key, so that
// updates move records between keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/tplmdb/table_index_tpl.h"
#include "platform/mdb/platform_tables.h"

namespace vadro::test_mdb {

inline constexpr int status_key_tag = 0x7F10;

// Users indexed by their status.
struct user_status_index_key : field_id_type<1, user_status_index_key> {
  quillmar::int_status_type status;
};

}  // namespace vadro::test_mdb

namespace vadro {
template <>
void field_template<test_mdb::user_status_index_key>::define_field() {
  using R = test_mdb::user_status_index_key;
  FieldDescribe.init(R::FIELD_ID, sizeof(R), "user_status_index");
  add_member<decltype(R::status)>("status", offsetof(R, status));
  field_describe::register_field_describe(test_mdb::status_key_tag, &FieldDescribe);
}
}  // namespace vadro

namespace vadro::test_mdb {
namespace {

using quillmar::user_field;
using quillmar::user_sub_product_field;
using quillmar::user_sub_product_table;
using tplmdb::FORMAT_CSV;
using tplmdb::FORMAT_JSON;

struct status_user_record
    : tplmdb::record_tpl_warpper<status_user_record, user_field, tplmdb::foreign_tpl_0> {
  using primary_key = quillmar::user_primary_key;
  static constexpr const char* record_name = "status_user";
  explicit status_user_record(memory::mem_pool* pool) : record_tpl_warpper(pool) {}
};

class status_user_table
    : public tplmdb::table_index_tpl_1<
          tplmdb::table_tpl<101, status_user_table, status_user_record, tplmdb::PRIMARY_UNORDERED>,
          user_status_index_key, tplmdb::INDEX_MULTI_UNORDERED> {
 public:
  explicit status_user_table(memory::mem_pool* pool) : table_index_tpl_1(pool) {}
};

// What the index yields for one key, as the records' field parts say.
template <class F, class ID>
std::multiset<std::string> walk(tplmdb::table& t, const char* index, const std::string& key,
                                ID id_of) {
  std::multiset<std::string> out;
  for (tplmdb::record* r = t.first_index(index, key.c_str(), FORMAT_CSV); r != nullptr;
       r = t.next_index()) {
    out.insert(id_of(*static_cast<const F*>(r->get_field())));
  }
  return out;
}

template <class K>
std::multiset<std::string> expected(const std::unordered_multimap<K, std::string>& model, K key) {
  std::multiset<std::string> out;
  auto [b, e] = model.equal_range(key);
  for (auto it = b; it != e; ++it) out.insert(it->second);
  return out;
}

TEST(TableIndex, FollowsAModelThroughUpdatesThatMoveRecordsBetweenKeys) {
  status_user_table t(nullptr);
  // The model: status -> user id, and user id -> status for the table.
  std::unordered_multimap<int, std::string> model;
  std::map<int, int> users;
  std::mt19937 rng(23);
  auto id_of = [](const user_field& f) { return std::to_string(f.user_id.get_value()); };
  auto forget = [&](int id) {
    auto [b, e] = model.equal_range(users[id]);
    model.erase(std::find_if(b, e, [&](const auto& p) { return p.second == std::to_string(id); }));
    users.erase(id);
  };

  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const int id = static_cast<int>(rng() % 24);
    const int status = static_cast<int>(rng() % 4);
    user_field f;
    f.user_id = static_cast<std::int16_t>(id);
    f.status = static_cast<std::uint8_t>(status);
    if (op < 35) {
      t.add(f);  // an existing user keeps its status
      if (!users.count(id)) {
        users[id] = status;
        model.emplace(status, std::to_string(id));
      }
    } else if (op < 75) {
      t.add_or_update(f);  // moves the user when its status changes
      if (users.count(id)) forget(id);
      users[id] = status;
      model.emplace(status, std::to_string(id));
    } else if (op < 99) {
      quillmar::user_primary_key k;
      k.init();
      k.user_id = static_cast<std::int16_t>(id);
      t.del(k);
      if (users.count(id)) forget(id);
    } else {
      t.reset();
      model.clear();
      users.clear();
    }
    ASSERT_EQ(t.size(), users.size()) << "step " << step;
    for (int s = 0; s < 4; ++s) {
      ASSERT_EQ(walk<user_field>(t, "user_status_index", std::to_string(s), id_of),
                expected(model, s))
          << "step " << step << " status " << s;
    }
  }
}

TEST(TableIndex, PlatformUserProductsFollowAModel) {
  user_sub_product_table t(nullptr);
  const char* index = "user_sub_product_user_id_index";
  std::unordered_multimap<int, std::string> model;
  std::set<std::pair<int, std::string>> rows;
  const char* products[] = {"IF", "IC", "IH", "IM", "T", "TF"};
  std::mt19937 rng(5);
  auto product_of = [](const user_sub_product_field& f) {
    return std::string(f.product_id.get_value());
  };
  for (int step = 0; step < 2000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    const int user = static_cast<int>(rng() % 5);
    const std::string product = products[rng() % 6];
    user_sub_product_field f;
    f.user_id = static_cast<std::int16_t>(user);
    f.product_id = product.c_str();
    f.md_topicid = static_cast<std::uint16_t>(rng() % 1000);
    const bool present = rows.count({user, product}) != 0;
    if (op < 40) {
      t.add(f);
    } else if (op < 75) {
      t.add_or_update(f);  // the index key is in the primary key: it stays
    } else if (op < 99) {
      quillmar::user_sub_product_primary_key k;
      k.init();
      k.user_id = static_cast<std::int16_t>(user);
      k.product_id = product.c_str();
      t.del(k);
      if (present) {
        rows.erase({user, product});
        auto [b, e] = model.equal_range(user);
        model.erase(std::find_if(b, e, [&](const auto& p) { return p.second == product; }));
      }
      continue;
    } else {
      t.reset();
      model.clear();
      rows.clear();
      continue;
    }
    if (!present) {
      rows.insert({user, product});
      model.emplace(user, product);
    }
    ASSERT_EQ(t.size(), rows.size());
    for (int u = 0; u < 5; ++u) {
      ASSERT_EQ(walk<user_sub_product_field>(t, index, std::to_string(u), product_of),
                expected(model, u))
          << "step " << step << " user " << u;
    }
  }
}

// Triggers of every kind that throw at random: the table keeps each change
// its triggers report (an update refused by before_update excepted), and
// the index holds exactly the table's records, each under its current key.
// Only pointers are compared, so a stale index entry fails the check
// without being read.
TEST(TableIndex, ThrowingTriggersLeaveIndexAndTableInStep) {
  status_user_table t(nullptr);
  std::map<int, int> users;  // id -> status
  std::mt19937 rng(41);
  bool throw_add = false, throw_before = false, throw_update = false, throw_both = false,
       throw_del = false;
  t.add_commit_triggers_.push_back(std::make_unique<status_user_table::add_trigger>(
      [&](status_user_record*) {
        if (throw_add) throw std::runtime_error("add");
      }));
  t.before_update_triggers_.push_back(
      std::make_unique<status_user_table::before_update_trigger>(
          [&](status_user_record*, const user_field&) {
            if (throw_before) throw std::runtime_error("before_update");
          }));
  t.update_commit_triggers_.push_back(std::make_unique<status_user_table::update_trigger>(
      [&](user_field*, status_user_record*) {
        if (throw_update) throw std::runtime_error("update");
      }));
  t.add_or_update_commit_triggers_.push_back(std::make_unique<status_user_table::update_trigger>(
      [&](user_field*, status_user_record*) {
        if (throw_both) throw std::runtime_error("add_or_update");
      }));
  t.delete_commit_triggers_.push_back(std::make_unique<status_user_table::delete_trigger>(
      [&](status_user_record*) {
        if (throw_del) throw std::runtime_error("del");
      }));

  for (int step = 0; step < 3000; ++step) {
    throw_add = rng() % 3 == 0;
    throw_before = rng() % 5 == 0;
    throw_update = rng() % 3 == 0;
    throw_both = rng() % 3 == 0;
    throw_del = rng() % 3 == 0;
    const int op = static_cast<int>(rng() % 100);
    const int id = static_cast<int>(rng() % 16);
    const int status = static_cast<int>(rng() % 4);
    user_field f;
    f.user_id = static_cast<std::int16_t>(id);
    f.status = static_cast<std::uint8_t>(status);
    const bool present = users.count(id) != 0;
    try {
      if (op < 30) {
        t.add(f);
      } else if (op < 75) {
        t.add_or_update(f);
      } else {
        quillmar::user_primary_key k;
        k.init();
        k.user_id = static_cast<std::int16_t>(id);
        t.del(k);
      }
    } catch (const std::runtime_error&) {
    }
    if (op < 30) {
      if (!present) users[id] = status;
    } else if (op < 75) {
      if (!present || !throw_before) users[id] = status;
    } else {
      users.erase(id);
    }

    // The table against the model, and no unit handed to two records.
    std::map<int, std::set<const void*>> by_status;
    std::set<const void*> records;
    for (status_user_record* r = t.first(); r != nullptr; r = t.next()) {
      const int rid = r->user_id.get_value();
      ASSERT_EQ(users.count(rid), 1u) << "step " << step << " user " << rid;
      ASSERT_EQ(users[rid], r->status.get_value()) << "step " << step << " user " << rid;
      by_status[r->status.get_value()].insert(r);
      records.insert(r);
    }
    ASSERT_EQ(records.size(), users.size()) << "step " << step;
    ASSERT_EQ(t.size(), users.size()) << "step " << step;
    // The index against the table.
    ASSERT_EQ(t.f1.s_->size(), users.size()) << "step " << step;
    for (int st = 0; st < 4; ++st) {
      std::set<const void*> indexed;
      const std::string key = std::to_string(st);
      for (tplmdb::record* r = t.first_index("user_status_index", key.c_str(), FORMAT_CSV);
           r != nullptr; r = t.next_index()) {
        indexed.insert(static_cast<status_user_record*>(r));
      }
      ASSERT_EQ(indexed, by_status[st]) << "step " << step << " status " << st;
    }
  }
}

// A record missing from the index (as after a failure while indexing) is
// put back by the next add_or_update of it, whether its key changes or not.
TEST(TableIndex, AddOrUpdatePutsBackARecordTheIndexLacks) {
  for (int new_status : {2, 3}) {
    status_user_table t(nullptr);
    user_field f;
    f.user_id = 7;
    f.status = 2;
    status_user_record* r = t.add(f);
    user_status_index_key k;
    k.init();
    k.status = 2;
    t.f1.s_->erase(&k, r);
    ASSERT_EQ(t.get_index("user_status_index", "2", FORMAT_CSV), nullptr);

    f.status = static_cast<std::uint8_t>(new_status);
    t.add_or_update(f);
    const std::string key = std::to_string(new_status);
    EXPECT_EQ(t.get_index("user_status_index", key.c_str(), FORMAT_CSV),
              static_cast<tplmdb::record*>(r))
        << "status " << new_status;
    EXPECT_EQ(t.f1.s_->size(), 1u);
  }
}

// Listing one user's products while products of other users come and go
// between the steps yields that user's products and nothing else.
TEST(TableIndex, AUsersProductsWhileOtherUsersChange) {
  user_sub_product_table t(nullptr);
  const char* index = "user_sub_product_user_id_index";
  const char* products[] = {"IF", "IC", "IH", "IM", "T", "TF"};
  std::set<std::pair<int, std::string>> rows;
  std::mt19937 rng(3);
  auto key_of = [](int user, const std::string& product) {
    quillmar::user_sub_product_primary_key k;
    k.init();
    k.user_id = static_cast<std::int16_t>(user);
    k.product_id = product.c_str();
    return k;
  };
  auto add = [&](int user, const std::string& product) {
    user_sub_product_field f;
    f.user_id = static_cast<std::int16_t>(user);
    f.product_id = product.c_str();
    t.add(f);
    rows.insert({user, product});
  };
  for (int i = 0; i < 20; ++i) add(static_cast<int>(rng() % 8), products[rng() % 6]);

  for (int round = 0; round < 600; ++round) {
    const int user = static_cast<int>(rng() % 8);
    std::multiset<std::string> expected;
    for (const auto& [u, p] : rows) {
      if (u == user) expected.insert(std::to_string(u) + " " + p);
    }
    std::multiset<std::string> got;
    const std::string key = std::to_string(user);
    for (tplmdb::record* r = t.first_index(index, key.c_str(), FORMAT_CSV);
         r != nullptr && got.size() <= expected.size(); r = t.next_index()) {
      const auto* f = static_cast<const user_sub_product_field*>(r->get_field());
      got.insert(std::to_string(f->user_id.get_value()) + " " + f->product_id.get_value());
      const int other = static_cast<int>(rng() % 8);
      if (other == user) continue;
      const std::string product = products[rng() % 6];
      if (rows.count({other, product}) != 0) {
        t.del(key_of(other, product));
        rows.erase({other, product});
      } else {
        add(other, product);
      }
    }
    ASSERT_EQ(got, expected) << "round " << round << " user " << user;
  }
}

user_sub_product_field product(int user, const char* id) {
  user_sub_product_field f;
  f.user_id = static_cast<std::int16_t>(user);
  f.product_id = id;
  return f;
}

TEST(TableIndex, NamesKeysAndCursor) {
  user_sub_product_table t(nullptr);
  tplmdb::table& u = t;
  const char* index = "user_sub_product_user_id_index";
  EXPECT_EQ(u.next_index(), nullptr);  // nothing opened yet

  auto* f_if = t.add(product(3, "IF"));
  t.add(product(3, "IC"));
  auto* f_ih = t.add(product(4, "IH"));

  EXPECT_EQ(u.get_index(index, "4", FORMAT_CSV), static_cast<tplmdb::record*>(f_ih));
  EXPECT_EQ(u.get_index(index, "{\"user_id\":4}", FORMAT_JSON), static_cast<tplmdb::record*>(f_ih));
  EXPECT_EQ(u.get_index(index, "9", FORMAT_CSV), nullptr);
  EXPECT_EQ(u.get_index(index, nullptr, FORMAT_CSV), nullptr);
  EXPECT_EQ(u.get_index("user_id", "4", FORMAT_CSV), nullptr);
  EXPECT_EQ(u.get_index(nullptr, "4", FORMAT_CSV), nullptr);

  // A wrong name closes the walk the previous first_index opened.
  ASSERT_NE(u.first_index(index, "3", FORMAT_CSV), nullptr);
  EXPECT_EQ(u.first_index("user_id", "3", FORMAT_CSV), nullptr);
  EXPECT_EQ(u.next_index(), nullptr);
  ASSERT_NE(u.first_index(index, "3", FORMAT_CSV), nullptr);
  EXPECT_EQ(u.first_index(index, nullptr, FORMAT_CSV), nullptr);
  EXPECT_EQ(u.next_index(), nullptr);

  // add_or_update of a present pair keeps one entry for it.
  t.add_or_update(product(3, "IF"));
  t.del(static_cast<tplmdb::record*>(f_if));
  int n = 0;
  for (auto* r = u.first_index(index, "3", FORMAT_CSV); r != nullptr; r = u.next_index()) {
    EXPECT_STREQ(static_cast<user_sub_product_field*>(r->get_field())->product_id.get_value(),
                 "IC");
    ++n;
  }
  EXPECT_EQ(n, 1);

  t.reset();
  EXPECT_EQ(u.get_index(index, "3", FORMAT_CSV), nullptr);
  EXPECT_EQ(u.get_index(index, "4", FORMAT_CSV), nullptr);
  EXPECT_EQ(t.f1.s_->size(), 0u);
}

}  // namespace
}  // namespace vadro::test_mdb
