/*
 * Maps keys to values in a chained hash table whose entries live in one vector and are linked by
 * index plus one, so that 0 ends a chain. heads_ holds the first link of each bucket and may be
 * shorter than the bucket count; removed entries form a further chain from free_ and are reused.
 * An entry has either a key object, which the table owns, or a null key and a bare integer that
 * answers like a dictKeyInt. Values are not ended here. Searches go through findWhere, whose
 * result append and unlink build on.
 */
#include "kiv/dictionary.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "kiv/dict_key_int.h"
#include "kiv/owned.h"

namespace {

// Whether an integer key holding value equals key, as a dictKeyInt holding it would answer.
bool IntegerEquals(int32_t value, dictKey* key) {
  auto* theirs = dynamic_cast<dictKeyInt*>(key);
  return theirs != nullptr && theirs->dictKeyIntGet() == value;
}

}  // namespace

// The keys are ended before the vectors go, since dictClear reaches them through both. Swapping
// with empty vectors gives the memory back, which clear would keep. The bucket count is a divisor,
// so it is at least 1.
void Dictionary::dictInit(unsigned long bucketCount) {
  dictClear();
  std::vector<uint32_t>().swap(heads_);
  std::vector<Entry>().swap(entries_);
  bucketCount_ = bucketCount > 0 ? bucketCount : 1;
  firstFilled_ = 0;
}

unsigned long Dictionary::bucketOf(dictKey* key) {
  unsigned long index = key->dictHash(bucketCount_);
  // A key class may answer outside the table, so its hash is reduced again when needed.
  return index < bucketCount_ ? index : index % bucketCount_;
}

template <typename Matches>
uint32_t Dictionary::findWhere(unsigned long bucket, uint32_t* before, Matches matches) {
  *before = 0;
  if (bucket >= heads_.size()) return 0;
  for (uint32_t link = heads_[bucket]; link != 0; link = entries_[link - 1].next) {
    if (matches(entries_[link - 1])) return link;
    *before = link;
  }
  // Without a match, *before is the chain's last link, or 0 for an empty chain, and append
  // attaches the new entry there. On a match it is the predecessor unlink needs.
  return 0;
}

uint32_t Dictionary::findInChain(unsigned long bucket, dictKey* key, uint32_t* before) {
  return findWhere(bucket, before, [key](const Entry& entry) {
    return entry.key != nullptr ? entry.key->dictEquals(key) : IntegerEquals(entry.integer, key);
  });
}

uint32_t Dictionary::findIntegerInChain(unsigned long bucket, int32_t key, uint32_t* before) {
  KIVOwned<dictKeyInt> asked;  // for keys of their own, which are asked as dictFind asks them
  return findWhere(bucket, before, [&](const Entry& entry) {
    if (entry.key == nullptr) return entry.integer == key;
    if (asked == nullptr) {
      // Made once per search at most, when the first key object is met. Lack of memory throws, so
      // it cannot pass for an absent key.
      asked.reset(kivCreateInstanceOf<dictKeyInt>(dictKeyIntNewClass(2, 1)));
      if (asked == nullptr) throw std::bad_alloc();
      asked->dictKeyIntSet(key);
    }
    return entry.key->dictEquals(asked.get());
  });
}

bool Dictionary::append(unsigned long bucket, uint32_t last, const Entry& entry) {
  try {
    // What can throw comes before any chain is touched, so a failure leaves the entries as they
    // were.
    if (bucket >= heads_.size()) heads_.resize(bucket + 1, 0);
    uint32_t link = free_;
    if (link != 0) {
      free_ = entries_[link - 1].next;
      entries_[link - 1] = entry;
    } else {
      entries_.push_back(entry);
      link = static_cast<uint32_t>(entries_.size());
    }
    entries_[link - 1].next = 0;
    if (last != 0) {
      entries_[last - 1].next = link;
    } else {
      heads_[bucket] = link;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Buckets below firstFilled_ are empty; without this, dictFirstValue would miss an entry added
  // lower down.
  firstFilled_ = std::min(firstFilled_, static_cast<size_t>(bucket));
  ++count_;
  grow();
  return true;
}

// Both links must come from a search of this same bucket. The slot stays in the vector, as erasing
// it would shift the links of later entries.
Dictionary::Entry Dictionary::unlink(unsigned long bucket, uint32_t found, uint32_t before) {
  Entry removed = entries_[found - 1];
  if (before != 0) {
    entries_[before - 1].next = removed.next;
  } else {
    heads_[bucket] = removed.next;
  }
  entries_[found - 1] = {nullptr, nullptr, free_, 0};
  free_ = found;
  --count_;
  return removed;
}

// Keeps chains short: past two entries a bucket on average, the table doubles and
// every key is asked again for its bucket. The entries stay where they are; each chain of
// the new table holds its keys in the order the old table's walk met them.
void Dictionary::grow() {
  if (static_cast<unsigned long>(count_) <= 2 * bucketCount_) return;
  unsigned long grown = bucketCount_ * 2 + 1;
  try {
    std::vector<std::pair<uint32_t, unsigned long>> moves;  // link, new bucket
    moves.reserve(static_cast<size_t>(count_));
    unsigned long highest = 0;
    for (uint32_t head : heads_) {
      for (uint32_t link = head; link != 0; link = entries_[link - 1].next) {
        const Entry& entry = entries_[link - 1];
        unsigned long index = entry.key != nullptr ? entry.key->dictHash(grown)
                                                   : dictKeyInt::dictHashOf(entry.integer, grown);
        if (index >= grown) index %= grown;
        highest = std::max(highest, index);
        moves.emplace_back(link, index);
      }
    }
    std::vector<uint32_t> heads(moves.empty() ? 0 : highest + 1, 0);
    std::vector<uint32_t> tails(heads.size(), 0);
    // Nothing allocates from here on, so a bad_alloc can only come while the old chains are whole.
    for (const auto& [link, index] : moves) {
      entries_[link - 1].next = 0;
      if (tails[index] != 0) {
        entries_[tails[index] - 1].next = link;
      } else {
        heads[index] = link;
      }
      tails[index] = link;
    }
    heads_.swap(heads);
    bucketCount_ = grown;
    firstFilled_ = 0;
  } catch (const std::bad_alloc&) {
    // Nothing was changed: the old table keeps working.
  }
}

// Takes over key: a refused key is ended, unless it is the very object already stored. Returns 1
// only when an entry was added.
long Dictionary::dictAdd(dictKey* key, KIVObject* value) {
  if (key == nullptr) return 0;
  unsigned long bucket = bucketOf(key);
  uint32_t last = 0;
  if (uint32_t found = findInChain(bucket, key, &last); found != 0) {
    if (entries_[found - 1].key != key) kivDestroyObject(key);
    return 0;
  }
  if (!append(bucket, last, {key, value, 0, 0})) {
    kivDestroyObject(key);
    return 0;
  }
  return 1;
}

long Dictionary::dictAddInteger(int32_t key, KIVObject* value) {
  unsigned long bucket = dictKeyInt::dictHashOf(key, bucketCount_);
  try {
    uint32_t last = 0;
    if (findIntegerInChain(bucket, key, &last) != 0) return 0;
    return append(bucket, last, {nullptr, value, 0, key}) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    // Lack of memory gives the same 0 as an integer already present.
    return 0;
  }
}

KIVObject* Dictionary::dictFind(dictKey* key) {
  if (key == nullptr || count_ == 0) return nullptr;
  uint32_t before = 0;
  uint32_t found = findInChain(bucketOf(key), key, &before);
  return found != 0 ? entries_[found - 1].value : nullptr;
}

KIVObject* Dictionary::dictFindInteger(int32_t key) {
  if (count_ == 0) return nullptr;
  try {
    uint32_t before = 0;
    uint32_t found = findIntegerInChain(dictKeyInt::dictHashOf(key, bucketCount_), key, &before);
    return found != 0 ? entries_[found - 1].value : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool Dictionary::takeEntry(dictKey* key, Entry* removed) {
  if (key == nullptr || count_ == 0) return false;
  unsigned long bucket = bucketOf(key);
  uint32_t before = 0;
  uint32_t found = findInChain(bucket, key, &before);
  if (found == 0) return false;
  *removed = unlink(bucket, found, before);
  return true;
}

KIVObject* Dictionary::dictRemove(dictKey* key) {
  Entry removed = {};
  if (!takeEntry(key, &removed)) return nullptr;
  // The caller may ask with the stored key object itself, which then stays alive as the caller's.
  if (removed.key != key) kivDestroyObject(removed.key);
  return removed.value;
}

dictKey* Dictionary::dictTakeKey(dictKey* key) {
  Entry removed = {};
  // Null means that nothing matched, or that the removed entry held a bare integer.
  return takeEntry(key, &removed) ? removed.key : nullptr;
}

KIVObject* Dictionary::dictRemoveInteger(int32_t key) {
  if (count_ == 0) return nullptr;
  unsigned long bucket = dictKeyInt::dictHashOf(key, bucketCount_);
  try {
    uint32_t before = 0;
    uint32_t found = findIntegerInChain(bucket, key, &before);
    if (found == 0) return nullptr;
    Entry removed = unlink(bucket, found, before);
    kivDestroyObject(removed.key);
    return removed.value;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Dictionary::dictDiscard(dictKey* key) { dictRemove(key); }

void Dictionary::dictReserve(size_t entries) {
  try {
    entries_.reserve(entries);
  } catch (const std::bad_alloc&) {
    // Adding grows the table as it goes.
  } catch (const std::length_error&) {
  }
}

void Dictionary::dictClear() {
  for (uint32_t head : heads_) {
    for (uint32_t link = head; link != 0; link = entries_[link - 1].next) {
      kivDestroyObject(entries_[link - 1].key);
    }
  }
  // These links would point into the emptied vector. firstFilled_ can stay, as every bucket is
  // empty now and append lowers it.
  std::fill(heads_.begin(), heads_.end(), 0);
  entries_.clear();
  free_ = 0;
  count_ = 0;
}

// Remembers how far the empty buckets reach, so taking entries from the front does not scan them
// again each time.
KIVObject* Dictionary::dictFirstValue() {
  if (count_ == 0) return nullptr;
  while (firstFilled_ < heads_.size() && heads_[firstFilled_] == 0) ++firstFilled_;
  return firstFilled_ < heads_.size() ? entries_[heads_[firstFilled_] - 1].value : nullptr;
}

long Dictionary::otpCount() { return count_; }

void Dictionary::kivUninit() { dictClear(); }

KIV_DEFINE_CLASS(Dictionary, otpContainerNewClass(2, 1), nullptr)
