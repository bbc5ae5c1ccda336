#include "kiv/dictionary.h"

#include <algorithm>
#include <new>
#include <optional>

void Dictionary::dictInit(unsigned long bucketCount) {
  dictClear();
  firstFilled_ = 0;
  try {
    buckets_.assign(bucketCount > 0 ? bucketCount : 1, {});
  } catch (const std::bad_alloc&) {
    buckets_.assign(1, {});
  }
}

std::vector<Dictionary::Entry>* Dictionary::bucketOf(dictKey* key) {
  if (buckets_.empty()) buckets_.assign(1, {});
  unsigned long index = key->dictHash(buckets_.size());
  if (index >= buckets_.size()) index %= buckets_.size();
  return &buckets_[index];
}

// Keeps chains short: past two entries a bucket on average, the table doubles and
// every key is asked again for its bucket.
void Dictionary::grow() {
  if (static_cast<unsigned long>(count_) <= 2 * buckets_.size()) return;
  std::vector<std::vector<Entry>> old;
  try {
    old.swap(buckets_);
    buckets_.assign(old.size() * 2 + 1, {});
    firstFilled_ = 0;
    for (auto& chain : old) {
      for (Entry& entry : chain) bucketOf(entry.key)->push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    buckets_.swap(old);  // keep working with the old table
    firstFilled_ = 0;
  }
}

long Dictionary::dictAdd(dictKey* key, KIVObject* value) {
  if (key == nullptr) return 0;
  std::vector<Entry>* chain = bucketOf(key);
  for (Entry& entry : *chain) {
    if (entry.key->dictEquals(key)) {
      if (entry.key != key) kivDestroyObject(key);
      return 0;
    }
  }
  try {
    chain->push_back({key, value});
  } catch (const std::bad_alloc&) {
    kivDestroyObject(key);
    return 0;
  }
  firstFilled_ = std::min(firstFilled_, static_cast<size_t>(chain - buckets_.data()));
  ++count_;
  grow();
  return 1;
}

KIVObject* Dictionary::dictFind(dictKey* key) {
  if (key == nullptr || count_ == 0) return nullptr;
  for (Entry& entry : *bucketOf(key)) {
    if (entry.key->dictEquals(key)) return entry.value;
  }
  return nullptr;
}

// The entry under a key equal to key taken out of its chain, or null when there is none.
std::optional<Dictionary::Entry> Dictionary::takeEntry(dictKey* key) {
  if (key == nullptr || count_ == 0) return std::nullopt;
  std::vector<Entry>* chain = bucketOf(key);
  for (auto it = chain->begin(); it != chain->end(); ++it) {
    if (it->key->dictEquals(key)) {
      Entry removed = *it;
      chain->erase(it);
      --count_;
      return removed;
    }
  }
  return std::nullopt;
}

KIVObject* Dictionary::dictRemove(dictKey* key) {
  std::optional<Entry> removed = takeEntry(key);
  if (!removed) return nullptr;
  if (removed->key != key) kivDestroyObject(removed->key);
  return removed->value;
}

dictKey* Dictionary::dictTakeKey(dictKey* key) {
  std::optional<Entry> removed = takeEntry(key);
  return removed ? removed->key : nullptr;
}

void Dictionary::dictDiscard(dictKey* key) { dictRemove(key); }

void Dictionary::dictClear() {
  for (auto& chain : buckets_) {
    for (Entry& entry : chain) kivDestroyObject(entry.key);
    chain.clear();
  }
  count_ = 0;
}

KIVObject* Dictionary::dictFirstValue() {
  if (count_ == 0) return nullptr;
  while (firstFilled_ < buckets_.size() && buckets_[firstFilled_].empty()) ++firstFilled_;
  return firstFilled_ < buckets_.size() ? buckets_[firstFilled_].front().value : nullptr;
}

long Dictionary::otpCount() { return count_; }

void Dictionary::kivUninit() { dictClear(); }

KIV_DEFINE_CLASS(Dictionary, otpContainerNewClass(2, 1), nullptr)
