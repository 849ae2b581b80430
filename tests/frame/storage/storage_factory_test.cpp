// What the model harness does not reach: the documented surprises of the
// kinds, key-unit accounting, and how storages bind their allocators.
#include "frame/storage/storage_factory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "frame/memory/quick_fixmem_allocator.h"
#include "frame/storage/storage_allocator.h"
#include "frame/storage/unordered_storage.h"

namespace vadro::memory {
namespace {

int32_t int_hash(void* k) { return *static_cast<int32_t*>(k); }
bool int_equal(void* a, void* b) { return *static_cast<int32_t*>(a) == *static_cast<int32_t*>(b); }
bool int_less(void* a, void* b) { return *static_cast<int32_t*>(a) < *static_cast<int32_t*>(b); }

storage* make(int kind, int key_size = 4, int value_size = 16) {
  switch (kind) {
    case storage::UNIQUE:
      return storage_factory::create_unique_storage(key_size, value_size, nullptr);
    case storage::ORDERED:
      return storage_factory::create_ordered_storage(int_less, key_size, value_size, nullptr);
    case storage::UNORDERED:
      return storage_factory::create_unordered_storage(int_hash, int_equal, key_size, value_size,
                                                       nullptr);
    case storage::MULTI_ORDERED:
      return storage_factory::create_multi_ordered_storage(int_less, key_size, value_size, nullptr);
    default:
      return storage_factory::create_multi_unordered_storage(int_hash, int_equal, key_size,
                                                             value_size, nullptr);
  }
}

struct deleter {
  void operator()(storage* s) const { storage_factory::destroy(s); }
};
using storage_ptr = std::unique_ptr<storage, deleter>;

const int KEYED_KINDS[] = {storage::ORDERED, storage::UNORDERED, storage::MULTI_ORDERED,
                           storage::MULTI_UNORDERED};

TEST(UniqueStorageTest, IsOneSlotThatIgnoresKeys) {
  storage_ptr s(make(storage::UNIQUE));
  int a = 0, b = 0;
  int32_t x = 1, y = 2, z = 3;
  EXPECT_EQ(s->size(), 1u);  // one slot, also when empty
  void* k = &k;
  void* v = &v;
  EXPECT_TRUE(s->first(&k, &v));
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(v, nullptr);

  s->insert(&x, &a);
  s->insert(&y, &b);
  EXPECT_EQ(s->get(&z), &b);
  EXPECT_EQ(s->size(), 1u);
  EXPECT_EQ(s->first(), &b);
  EXPECT_EQ(s->next(), nullptr);
  EXPECT_EQ(s->rfirst(), &b);

  s->erase(&z);
  EXPECT_EQ(s->get(&x), nullptr);
  EXPECT_EQ(s->first(), nullptr);
  EXPECT_TRUE(s->first(&k, &v));
  EXPECT_EQ(k, &b);  // the key slot keeps the last value inserted
  EXPECT_EQ(v, nullptr);
  EXPECT_FALSE(s->next(&k, &v));
  // No key unit is ever taken.
  EXPECT_EQ(static_cast<storage_allocator*>(s.get())->key_allocator(), nullptr);
}

TEST(StorageKindsTest, NullValuesAreIgnoredOnlyByTheUnorderedKind) {
  int a = 0;
  int32_t k = 7;
  for (int kind : KEYED_KINDS) {
    storage_ptr s(make(kind));
    s->insert(&k, nullptr);
    EXPECT_EQ(s->size(), kind == storage::UNORDERED ? 0u : 1u) << kind;
    s->clear();
    s->insert(&k, &a);
    s->insert(&k, nullptr);
    // The unordered kind keeps a, the ordered kind replaces it, the multi
    // kinds add a second entry.
    const size_t expected = kind == storage::UNORDERED || kind == storage::ORDERED ? 1u : 2u;
    EXPECT_EQ(s->size(), expected) << kind;
    if (kind == storage::UNORDERED) {
      EXPECT_EQ(s->get(&k), &a);
    }
    if (kind == storage::ORDERED) {
      EXPECT_EQ(s->get(&k), nullptr);
      EXPECT_EQ(s->first(), nullptr);  // a stored null looks like the end ...
      void* key = nullptr;
      void* value = &value;
      EXPECT_TRUE(s->first(&key, &value));  // ... but the entry walk reports it
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST(StorageKindsTest, EmptyStoragesWalkNothing) {
  for (int kind : KEYED_KINDS) {
    storage_ptr s(make(kind));
    int32_t k = 1;
    EXPECT_EQ(s->first(), nullptr);
    EXPECT_EQ(s->next(), nullptr);
    EXPECT_EQ(s->rfirst(), nullptr);
    EXPECT_EQ(s->first(&k), nullptr);
    EXPECT_EQ(s->next(&k), nullptr);
    EXPECT_EQ(s->rfirst(&k), nullptr);
    EXPECT_EQ(s->rnext(&k), nullptr);
    void* key = &key;
    void* value = &value;
    EXPECT_FALSE(s->first(&key, &value));
    EXPECT_EQ(key, &key);
    EXPECT_EQ(value, &value);
  }
}

TEST(StorageKindsTest, AnEntryThatLeavesGivesItsKeyUnitBack) {
  int a = 0, b = 0;
  for (int kind : KEYED_KINDS) {
    storage_ptr s(make(kind, 24));
    int32_t k1[6] = {1}, k2[6] = {2};
    s->insert(k1, &a);
    s->insert(k1, &b);
    void* key = nullptr;
    void* value = nullptr;
    void* unit = nullptr;  // the key unit of the entry that leaves last
    for (bool more = s->first(&key, &value); more; more = s->next(&key, &value)) {
      if (value == &a || unit == nullptr) unit = key;
    }
    if (kind == storage::MULTI_ORDERED || kind == storage::MULTI_UNORDERED) {
      EXPECT_EQ(s->size(), 2u);
      s->erase(k1);  // nothing in the multi kinds
      EXPECT_EQ(s->size(), 2u);
      s->erase(k1, &b);
      s->erase(k1, &a);
    } else {
      EXPECT_EQ(s->size(), 1u);  // overwritten in place: no new key unit
      s->erase(k1);
    }
    EXPECT_EQ(s->size(), 0u);
    // The last unit given back is the next handed out.
    s->insert(k2, &a);
    ASSERT_TRUE(s->first(&key, &value));
    EXPECT_EQ(key, unit) << kind;
    EXPECT_EQ(std::memcmp(key, k2, 24), 0);
  }
}

TEST(StorageKindsTest, TheOrderedKindsWalkBothWays) {
  int a = 0, b = 0, c = 0;
  int32_t one = 1, two = 2, three = 3;
  storage_ptr s(make(storage::ORDERED));
  s->insert(&three, &c);
  s->insert(&one, &a);
  s->insert(&two, &b);
  EXPECT_EQ(s->first(), &a);
  EXPECT_EQ(s->next(), &b);
  EXPECT_EQ(s->next(), &c);
  EXPECT_EQ(s->next(), nullptr);
  EXPECT_EQ(s->rfirst(), &c);
  EXPECT_EQ(s->rnext(), &b);
  EXPECT_EQ(s->rnext(), &a);
  EXPECT_EQ(s->rnext(), nullptr);

  storage_ptr m(make(storage::MULTI_ORDERED));
  m->insert(&two, &b);
  m->insert(&one, &a);
  m->insert(&two, &c);
  m->insert(&two, &b);  // held already
  EXPECT_EQ(m->size(), 3u);
  EXPECT_EQ(m->rfirst(&two), &c);
  EXPECT_EQ(m->rnext(&two), &b);
  EXPECT_EQ(m->rnext(&two), nullptr);
  EXPECT_EQ(m->rnext(&two), nullptr);
  EXPECT_EQ(m->rfirst(&three), nullptr);
  EXPECT_EQ(m->rnext(&three), nullptr);
  // In a keyed walk the entry just returned may be erased.
  EXPECT_EQ(m->first(&two), &b);
  m->erase(&two, &b);
  EXPECT_EQ(m->next(&two), &c);
  EXPECT_EQ(m->next(&two), nullptr);
}

TEST(StorageAllocatorTest, UnitsComeFromTheAllocatorOfTheFirstThreadThatAsks) {
  storage_ptr s(make(storage::UNORDERED, 4, 40));
  auto* base = static_cast<storage_allocator*>(s.get());
  int stack_unit = 0;
  base->delloc(&stack_unit);  // not bound: nothing happens
  EXPECT_EQ(base->value_allocator(), nullptr);

  void* from_b = nullptr;
  std::thread([&] { from_b = s->alloc(); }).join();
  fixmem_allocator_ptr bound = base->value_allocator();
  ASSERT_NE(bound, nullptr);
  s->delloc(from_b);
  EXPECT_EQ(s->alloc(), from_b);  // on this thread, still from B's allocator
  EXPECT_EQ(base->value_allocator(), bound);
}

TEST(StorageAllocatorTest, StoragesOfOneThreadShareAnAllocatorPerUnitSize) {
  storage_ptr keys16(make(storage::ORDERED, 16, 8));
  storage_ptr values16(make(storage::UNORDERED, 4, 16));
  int a = 0;
  int32_t k[4] = {5};
  keys16->insert(k, &a);
  void* unit = values16->alloc();
  EXPECT_EQ(static_cast<storage_allocator*>(keys16.get())->key_allocator(),
            static_cast<storage_allocator*>(values16.get())->value_allocator());
  values16->delloc(unit);
}

TEST(StorageAllocatorTest, ReserveBindsBothRolesAndSizesTheHashTable) {
  storage_ptr s(make(storage::UNORDERED, 4, 5000));  // a value size no other test uses
  auto* base = static_cast<storage_allocator*>(s.get());
  s->reserve(0);
  ASSERT_NE(base->key_allocator(), nullptr);
  ASSERT_NE(base->value_allocator(), nullptr);
  auto* values = static_cast<quick_fixmem_allocator*>(base->value_allocator().get());
  EXPECT_EQ(values->chunk_count(), 1u);
  s->reserve(1000);
  EXPECT_EQ(s->size(), 0u);
  EXPECT_EQ(values->chunk_count(), 1u);
  s->reserve(3000);
  EXPECT_EQ(values->chunk_count(), 3u);
  EXPECT_GE(static_cast<unordered_storage*>(s.get())->bucket_count(), static_cast<size_t>(3000 / 0.7));
}

TEST(StorageAllocatorTest, KeySizesBelowEightStillCopyOnlyTheirBytes) {
  storage_ptr s(make(storage::ORDERED, 3));
  int a = 0;
  unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  s->insert(key, &a);
  void* stored = nullptr;
  void* value = nullptr;
  ASSERT_TRUE(s->first(&stored, &value));
  EXPECT_EQ(std::memcmp(stored, key, 3), 0);
  EXPECT_EQ(static_cast<storage_allocator*>(s.get())->key_allocator()->unit_size(), 8u);
}

TEST(StorageAllocatorTest, ASizeOfZeroFailsAtTheFirstUnitAndChangesNothing) {
  storage_ptr s(make(storage::UNORDERED, 0, 0));
  int a = 0;
  int32_t k = 1;
  try {
    s->insert(&k, &a);
    FAIL() << "insert with key size 0";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "quick_fixmem_allocator::alloc, uninited unit_size");
  }
  EXPECT_EQ(s->size(), 0u);
  EXPECT_THROW(s->alloc(), std::runtime_error);
}

TEST(StorageFactoryTest, RefusesNegativeSizesAndIgnoresNull) {
  EXPECT_THROW(make(storage::UNORDERED, -1, 8), std::invalid_argument);
  EXPECT_THROW(make(storage::MULTI_ORDERED, 8, -8), std::invalid_argument);
  EXPECT_THROW(make(storage::UNIQUE, -4, 8), std::invalid_argument);
  storage_factory::destroy(nullptr);
  for (int kind : {0, 1, 2, 3, 4}) {
    storage_ptr s(make(kind));
    EXPECT_EQ(s->get_type(), kind);
  }
}

}  // namespace
}  // namespace vadro::memory
