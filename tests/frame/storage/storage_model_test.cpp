// Every storage kind against a model built on the standard containers:
// random operation sequences over a small space of 12-byte keys, so that
// collisions, overwrites and erases are frequent, checked after each step
// through sizes, gets, walks (plain, read-only, reverse, entry) and keyed
// walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame/storage/storage.h"
#include "frame/storage/storage_factory.h"

namespace vadro::memory {
namespace {

constexpr int KEY_SIZE = 12;
using key12 = std::array<unsigned char, KEY_SIZE>;
using entry = std::pair<key12, void*>;

bool key_less(const key12& a, const key12& b) { return std::memcmp(a.data(), b.data(), KEY_SIZE) < 0; }

key12 key_at(const void* p) {
  key12 k;
  std::memcpy(k.data(), p, KEY_SIZE);
  return k;
}

// Keys that differ only in their last byte; the hash looks at that byte
// alone and has three (partly negative) values, so buckets are shared.
key12 make_key(int i) {
  key12 k;
  k.fill(0x5A);
  k[KEY_SIZE - 1] = static_cast<unsigned char>(i * 37);
  return k;
}

int32_t weak_hash(void* key) { return static_cast<int32_t>(static_cast<unsigned char*>(key)[KEY_SIZE - 1] % 3) - 1; }
bool equal_to(void* a, void* b) { return std::memcmp(a, b, KEY_SIZE) == 0; }
bool less_than(void* a, void* b) { return std::memcmp(a, b, KEY_SIZE) < 0; }

storage* make_storage(int kind) {
  switch (kind) {
    case storage::UNIQUE:
      return storage_factory::create_unique_storage(KEY_SIZE, 32, nullptr);
    case storage::ORDERED:
      return storage_factory::create_ordered_storage(less_than, KEY_SIZE, 32, nullptr);
    case storage::UNORDERED:
      return storage_factory::create_unordered_storage(weak_hash, equal_to, KEY_SIZE, 32, nullptr);
    case storage::MULTI_ORDERED:
      return storage_factory::create_multi_ordered_storage(less_than, KEY_SIZE, 32, nullptr);
    default:
      return storage_factory::create_multi_unordered_storage(weak_hash, equal_to, KEY_SIZE, 32,
                                                             nullptr);
  }
}

bool is_multi(int kind) { return kind == storage::MULTI_ORDERED || kind == storage::MULTI_UNORDERED; }
bool is_sorted_kind(int kind) { return kind == storage::ORDERED || kind == storage::MULTI_ORDERED; }

// What each kind should hold, from its documented rules.
struct model {
  int kind;
  std::vector<entry> entries;  // in insertion order
  void* unique_key = nullptr;
  void* unique_value = nullptr;

  std::vector<entry>::iterator find(const key12& k) {
    return std::find_if(entries.begin(), entries.end(), [&](const entry& e) { return e.first == k; });
  }

  void insert(const key12& k, void* v) {
    if (kind == storage::UNIQUE) {
      unique_key = unique_value = v;
      return;
    }
    if (is_multi(kind)) {
      if (std::find(entries.begin(), entries.end(), entry{k, v}) == entries.end()) {
        entries.emplace_back(k, v);
      }
      return;
    }
    if (kind == storage::UNORDERED && v == nullptr) return;
    auto it = find(k);
    if (it != entries.end()) {
      it->second = v;
    } else {
      entries.emplace_back(k, v);
    }
  }
  void erase(const key12& k) {
    if (kind == storage::UNIQUE) {
      unique_value = nullptr;
    } else if (!is_multi(kind)) {
      auto it = find(k);
      if (it != entries.end()) entries.erase(it);
    }
  }
  void erase(const key12& k, void* v) {
    if (!is_multi(kind)) return;
    auto it = std::find(entries.begin(), entries.end(), entry{k, v});
    if (it != entries.end()) entries.erase(it);
  }
  void clear() {
    entries.clear();
    unique_value = nullptr;
  }
  // Walk order of the sorted kinds: by key, equal keys oldest first.
  std::vector<entry> sorted() const {
    std::vector<entry> out = entries;
    std::stable_sort(out.begin(), out.end(),
                     [](const entry& a, const entry& b) { return key_less(a.first, b.first); });
    return out;
  }
};

std::vector<void*> values_of(const std::vector<entry>& es) {
  std::vector<void*> out;
  for (const entry& e : es) out.push_back(e.second);
  return out;
}

// A value walk stops at a stored null, which it cannot tell from the end.
std::vector<void*> up_to_null(std::vector<void*> vs) {
  vs.erase(std::find(vs.begin(), vs.end(), nullptr), vs.end());
  return vs;
}

template <class S, class First, class Next>
std::vector<void*> value_walk(S& s, First first, Next next) {
  std::vector<void*> out;
  for (void* v = first(s); v != nullptr; v = next(s)) {
    out.push_back(v);
    if (out.size() > 1000) break;
  }
  return out;
}

template <class S>
std::vector<entry> entry_walk(S& s, const key12& scratch_key) {
  std::vector<entry> out;
  void* k = nullptr;
  void* v = nullptr;
  for (bool more = s.first(&k, &v); more; more = s.next(&k, &v)) {
    // Each key reported is the storage's own copy.
    EXPECT_NE(k, scratch_key.data());
    out.emplace_back(key_at(k), v);
    if (out.size() > 1000) break;
  }
  return out;
}

std::vector<entry> sorted_entries(std::vector<entry> es) {
  std::sort(es.begin(), es.end(), [](const entry& a, const entry& b) {
    if (a.first != b.first) return key_less(a.first, b.first);
    return std::less<void*>()(a.second, b.second);
  });
  return es;
}

std::vector<void*> sorted_values(std::vector<void*> vs) {
  std::sort(vs.begin(), vs.end(), std::less<void*>());
  return vs;
}

class StorageModelTest : public ::testing::TestWithParam<int> {
 protected:
  static constexpr int KEY_SPACE = 6;

  void check(storage& s, const model& m, const key12& scratch, const std::string& where) {
    SCOPED_TRACE(where);
    const storage& cs = s;
    const int kind = m.kind;
    if (kind == storage::UNIQUE) {
      EXPECT_EQ(s.size(), 1u);
      for (int i = 0; i < KEY_SPACE; ++i) {
        key12 k = make_key(i);
        EXPECT_EQ(s.get(k.data()), m.unique_value);
        EXPECT_EQ(cs.get(k.data()), m.unique_value);
      }
      EXPECT_EQ(s.first(), m.unique_value);
      EXPECT_EQ(s.next(), nullptr);
      EXPECT_EQ(cs.rfirst(), m.unique_value);
      EXPECT_EQ(cs.rnext(), nullptr);
      void* k = &k;
      void* v = &v;
      EXPECT_TRUE(s.first(&k, &v));
      EXPECT_EQ(k, m.unique_key);
      EXPECT_EQ(v, m.unique_value);
      EXPECT_FALSE(s.next(&k, &v));
      return;
    }

    ASSERT_EQ(s.size(), m.entries.size());
    for (int i = 0; i < KEY_SPACE; ++i) {
      key12 k = make_key(i);
      void* expected = nullptr;
      if (!is_multi(kind)) {
        for (const entry& e : m.entries) {
          if (e.first == k) expected = e.second;
        }
      }
      EXPECT_EQ(s.get(k.data()), expected) << "key " << i;
      EXPECT_EQ(cs.get(k.data()), expected) << "key " << i;
    }

    const std::vector<entry> table = entry_walk(s, scratch);
    EXPECT_EQ(entry_walk(cs, scratch), table);
    auto first = [](auto& x) { return x.first(); };
    auto next = [](auto& x) { return x.next(); };
    auto rfirst = [](auto& x) { return x.rfirst(); };
    auto rnext = [](auto& x) { return x.rnext(); };
    if (is_sorted_kind(kind)) {
      const std::vector<entry> expected = m.sorted();
      EXPECT_EQ(table, expected);
      const std::vector<void*> forward = up_to_null(values_of(expected));
      EXPECT_EQ(value_walk(s, first, next), forward);
      EXPECT_EQ(value_walk(cs, first, next), forward);
      std::vector<void*> backward = values_of(expected);
      std::reverse(backward.begin(), backward.end());
      backward = up_to_null(backward);
      EXPECT_EQ(value_walk(s, rfirst, rnext), backward);
      EXPECT_EQ(value_walk(cs, rfirst, rnext), backward);
    } else {
      EXPECT_EQ(sorted_entries(table), sorted_entries(m.entries));
      // No null is stored by the unordered kind, and the harness gives the
      // multi kinds none, so a value walk sees every entry in table order.
      EXPECT_EQ(value_walk(s, first, next), values_of(table));
      EXPECT_EQ(value_walk(cs, first, next), values_of(table));
      if (kind == storage::UNORDERED) {
        EXPECT_EQ(value_walk(s, rfirst, rnext), values_of(table));
        EXPECT_EQ(value_walk(cs, rfirst, rnext), values_of(table));
      } else {
        EXPECT_EQ(s.rfirst(), nullptr);
        EXPECT_EQ(cs.rfirst(), nullptr);
      }
    }

    for (int i = 0; i < KEY_SPACE; ++i) {
      key12 k = make_key(i);
      std::vector<void*> of_key;
      for (const entry& e : m.sorted()) {
        if (e.first == k) of_key.push_back(e.second);
      }
      auto kfirst = [&](auto& x) { return x.first(k.data()); };
      auto knext = [&](auto& x) { return x.next(k.data()); };
      auto krfirst = [&](auto& x) { return x.rfirst(k.data()); };
      auto krnext = [&](auto& x) { return x.rnext(k.data()); };
      if (!is_multi(kind)) {
        EXPECT_EQ(s.first(k.data()), nullptr);
        EXPECT_EQ(cs.first(k.data()), nullptr);
        continue;
      }
      if (kind == storage::MULTI_ORDERED) {
        EXPECT_EQ(value_walk(s, kfirst, knext), of_key) << "key " << i;
        EXPECT_EQ(value_walk(cs, kfirst, knext), of_key) << "key " << i;
        std::vector<void*> newest_first(of_key.rbegin(), of_key.rend());
        EXPECT_EQ(value_walk(s, krfirst, krnext), newest_first) << "key " << i;
        EXPECT_EQ(value_walk(cs, krfirst, krnext), newest_first) << "key " << i;
      } else {
        EXPECT_EQ(sorted_values(value_walk(s, kfirst, knext)), sorted_values(of_key)) << "key " << i;
        EXPECT_EQ(sorted_values(value_walk(cs, kfirst, knext)), sorted_values(of_key))
            << "key " << i;
        EXPECT_EQ(s.rfirst(k.data()), nullptr);
        EXPECT_EQ(cs.rfirst(k.data()), nullptr);
      }
      // The keyed walk and the plain walk share the cursor: a plain next()
      // after first(key) runs on from the key's first entry to the end.
      auto at = std::find_if(table.begin(), table.end(), [&](const entry& e) { return e.first == k; });
      void* v = s.first(k.data());
      if (at == table.end()) {
        EXPECT_EQ(v, nullptr);
        continue;
      }
      EXPECT_EQ(v, at->second);
      std::vector<void*> rest;
      for (void* w = s.next(); w != nullptr; w = s.next()) rest.push_back(w);
      EXPECT_EQ(rest, values_of(std::vector<entry>(at + 1, table.end()))) << "key " << i;
    }
  }
};

TEST_P(StorageModelTest, RandomOperationsMatchTheModel) {
  const int kind = GetParam();
  int values[4] = {};
  std::vector<void*> value_pool = {&values[0], &values[1], &values[2], &values[3]};
  if (!is_multi(kind)) value_pool.push_back(nullptr);

  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    storage* s = make_storage(kind);
    ASSERT_EQ(s->get_type(), kind);
    model m{kind, {}, nullptr, nullptr};
    key12 scratch{};  // the caller's key buffer, reused for every call
    for (int step = 0; step < 600; ++step) {
      const int op = static_cast<int>(rng() % 100);
      scratch = make_key(static_cast<int>(rng() % KEY_SPACE));
      const key12 k = scratch;
      void* v = value_pool[rng() % value_pool.size()];
      std::string what;
      if (op < 50) {
        s->insert(scratch.data(), v);
        m.insert(k, v);
        what = "insert";
      } else if (op < 70) {
        s->erase(scratch.data());
        m.erase(k);
        what = "erase(key)";
      } else if (op < 95) {
        s->erase(scratch.data(), v);
        m.erase(k, v);
        what = "erase(key, value)";
      } else if (op < 97) {
        s->clear();
        m.clear();
        what = "clear";
      } else {
        what = "none";
      }
      // The storage keeps its own copy: the caller's buffer may change.
      scratch.fill(0xEE);
      check(*s, m, scratch, "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what);
      if (::testing::Test::HasFailure()) break;
    }
    storage_factory::destroy(s);
    if (::testing::Test::HasFailure()) break;
  }
}

// Keyed walks with the storage changing between their steps: inserts of
// other keys (which may land right next to the walked key's run), erases of
// other keys (the entries just before and just after the run among them)
// and erases of the entry the walk just gave. The walk yields exactly the
// key's entries as they stood when it started. The storage stays small
// enough that the hash table never grows.
class KeyedWalkModelTest : public ::testing::TestWithParam<int> {
 protected:
  static constexpr int KEY_SPACE = 40;
  static constexpr size_t MAX_ENTRIES = 120;

  struct way {
    bool read_only;
    bool backward;
  };

  static void* start(storage& s, way w, key12& k) {
    const storage& cs = s;
    if (w.backward) return w.read_only ? cs.rfirst(k.data()) : s.rfirst(k.data());
    return w.read_only ? cs.first(k.data()) : s.first(k.data());
  }
  static void* step(storage& s, way w, key12& k) {
    const storage& cs = s;
    if (w.backward) return w.read_only ? cs.rnext(k.data()) : s.rnext(k.data());
    return w.read_only ? cs.next(k.data()) : s.next(k.data());
  }
  // The table's order, read on the cursor the walk under test does not use.
  static std::vector<entry> table_order(storage& s, way w) {
    std::vector<entry> out;
    void* k = nullptr;
    void* v = nullptr;
    if (w.read_only) {
      for (bool more = s.first(&k, &v); more; more = s.next(&k, &v)) out.emplace_back(key_at(k), v);
    } else {
      const storage& cs = s;
      for (bool more = cs.first(&k, &v); more; more = cs.next(&k, &v)) out.emplace_back(key_at(k), v);
    }
    return out;
  }
};

TEST_P(KeyedWalkModelTest, AWalkYieldsOnlyItsKeyWhileOtherKeysChange) {
  const int kind = GetParam();
  std::vector<way> ways = {{false, false}, {true, false}};
  if (kind == storage::MULTI_ORDERED) {
    ways.push_back({false, true});
    ways.push_back({true, true});
  }
  int values[8] = {};
  for (way w : ways) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("read_only " + std::to_string(w.read_only) + " backward " +
                   std::to_string(w.backward) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      std::unique_ptr<storage, void (*)(storage*)> s(make_storage(kind), storage_factory::destroy);
      model m{kind, {}, nullptr, nullptr};
      auto random_value = [&] { return static_cast<void*>(&values[rng() % 8]); };
      for (int i = 0; i < 60; ++i) {
        key12 k = make_key(static_cast<int>(rng() % KEY_SPACE));
        void* v = random_value();
        s->insert(k.data(), v);
        m.insert(k, v);
      }
      for (int round = 0; round < 150; ++round) {
        key12 k = make_key(static_cast<int>(rng() % KEY_SPACE));
        std::vector<void*> expected;
        for (const entry& e : m.sorted()) {
          if (e.first == k) expected.push_back(e.second);
        }
        if (w.backward) std::reverse(expected.begin(), expected.end());

        std::vector<void*> got;
        for (void* v = start(*s, w, k); v != nullptr && got.size() <= expected.size();
             v = step(*s, w, k)) {
          got.push_back(v);
          for (int change = static_cast<int>(rng() % 3); change >= 0; --change) {
            const int op = static_cast<int>(rng() % 100);
            if (op < 40) {
              key12 other = make_key(static_cast<int>(rng() % KEY_SPACE));
              if (other == k || m.entries.size() >= MAX_ENTRIES) continue;
              void* ov = random_value();
              s->insert(other.data(), ov);
              m.insert(other, ov);
            } else if (op < 65) {
              if (m.entries.empty()) continue;
              entry e = m.entries[rng() % m.entries.size()];
              if (e.first == k) continue;
              s->erase(e.first.data(), e.second);
              m.erase(e.first, e.second);
            } else if (op < 90) {
              // The neighbours of the key's run in the table's order.
              const std::vector<entry> order = table_order(*s, w);
              auto is_k = [&](const entry& e) { return e.first == k; };
              auto first_k = std::find_if(order.begin(), order.end(), is_k);
              if (first_k == order.end()) continue;
              auto after = std::find_if_not(first_k, order.end(), is_k);
              std::vector<entry> near;
              if (after != order.end()) near.push_back(*after);
              if (first_k != order.begin()) near.push_back(*std::prev(first_k));
              if (near.empty()) continue;
              entry e = near[rng() % near.size()];
              s->erase(e.first.data(), e.second);
              m.erase(e.first, e.second);
            } else {
              s->erase(k.data(), v);  // the entry just given
              m.erase(k, v);
            }
          }
        }
        if (kind == storage::MULTI_ORDERED) {
          ASSERT_EQ(got, expected) << "round " << round;
        } else {
          ASSERT_EQ(sorted_values(got), sorted_values(expected)) << "round " << round;
        }
        ASSERT_EQ(s->size(), m.entries.size());
      }
    }
  }
}

std::string kind_name(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"unique", "ordered", "unordered", "multi_ordered",
                                      "multi_unordered"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(AllKinds, StorageModelTest,
                         ::testing::Values(storage::UNIQUE, storage::ORDERED, storage::UNORDERED,
                                           storage::MULTI_ORDERED, storage::MULTI_UNORDERED),
                         kind_name);

INSTANTIATE_TEST_SUITE_P(MultiKinds, KeyedWalkModelTest,
                         ::testing::Values(storage::MULTI_ORDERED, storage::MULTI_UNORDERED),
                         kind_name);

}  // namespace
}  // namespace vadro::memory
