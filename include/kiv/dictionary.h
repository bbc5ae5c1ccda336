// Dictionary, a hash table from key objects to values. Keys given to dictAdd belong to
// the dictionary from then on (it destroys them when their entries go); keys given to
// the other operations stay the caller's. The values are not owned. The table grows as
// it fills, asking every key again for its bucket.
#ifndef KIV_DICTIONARY_H
#define KIV_DICTIONARY_H

#include <cstdint>
#include <vector>

#include "kiv/dict_key.h"
#include "kiv/otp_container.h"

class Iterator;

// A hash table from key objects to values.
class KIV_EXPORT Dictionary : public otpContainer {
 public:
  // Empties the dictionary and sets its initial bucket count (at least 1).
  void dictInit(unsigned long bucketCount);
  // Stores (key, value) and returns non-zero. When an equal key is present already, the
  // present entry stays as it is, the given key is destroyed and 0 is returned; a null
  // key is refused with 0.
  long dictAdd(dictKey* key, KIVObject* value);
  // The value stored under a key equal to key, or null.
  KIVObject* dictFind(dictKey* key);
  // Removes the entry under a key equal to key and returns its value (null if absent).
  KIVObject* dictRemove(dictKey* key);
  // Removes the entry under a key equal to key, if any.
  void dictDiscard(dictKey* key);
  // Removes the entry under a key equal to key and hands its stored key to the caller, who
  // owns it from then on (null when there is no such entry, or when the entry keeps an
  // integer instead of a key object). key itself stays the caller's.
  dictKey* dictTakeKey(dictKey* key);
  // As dictAdd, dictFind and dictRemove with a dictKeyInt holding key, without a key
  // object (the entry keeps the integer itself):
  long dictAddInteger(int32_t key, KIVObject* value);
  KIVObject* dictFindInteger(int32_t key);
  KIVObject* dictRemoveInteger(int32_t key);
  // Makes room for entries entries in all, so that adding up to that many moves none of
  // them (nothing happens when memory is out).
  void dictReserve(size_t entries);
  // Removes every entry.
  void dictClear();
  // The value of the entry an iterator started now would hand out first, or null when the
  // dictionary is empty. Repeated calls while entries are taken from the front cost no
  // walk over the buckets already found empty.
  KIVObject* dictFirstValue();

  long otpCount() override;
  void kivUninit() override;

 private:
  friend class Iterator;
  // An entry of a bucket's chain. Links are an entry's index plus one, 0 for none. An
  // entry without key object has the integer key integer.
  struct Entry {
    dictKey* key;
    KIVObject* value;
    uint32_t next;
    int32_t integer;
  };
  unsigned long bucketOf(dictKey* key);
  // The link of the first entry in bucket's chain whose key equals key (0: none) and of
  // the entry before it (0: the chain's head; the chain's last entry when none matched).
  uint32_t findInChain(unsigned long bucket, dictKey* key, uint32_t* before);
  // The same for an integer key. A key object holding it is made only to ask entries that
  // have key objects of their own; std::bad_alloc when that fails.
  uint32_t findIntegerInChain(unsigned long bucket, int32_t key, uint32_t* before);
  // The walk both make: the first entry of bucket's chain that matches(entry) says true for.
  template <typename Matches>
  uint32_t findWhere(unsigned long bucket, uint32_t* before, Matches matches);
  // Appends a new entry to bucket's chain after last (0: the chain is empty); false when
  // memory is out.
  bool append(unsigned long bucket, uint32_t last, const Entry& entry);
  // Unlinks the entry found after before and returns it.
  Entry unlink(unsigned long bucket, uint32_t found, uint32_t before);
  // Unlinks the entry under a key equal to key into *removed; false when there is none.
  bool takeEntry(dictKey* key, Entry* removed);
  void grow();

  // Every bucket's chain in one table: heads_ holds each bucket's first link (a bucket
  // past its end is empty, so that a table only grows as far as its keys reach), entries_
  // the entries, chained in the order they came; removed ones wait in the free list.
  std::vector<uint32_t> heads_;
  std::vector<Entry> entries_;
  uint32_t free_ = 0;
  unsigned long bucketCount_ = 1;
  long count_ = 0;
  // No bucket before this one holds an entry (a lower bound, raised by dictFirstValue).
  size_t firstFilled_ = 0;
};

KIV_DECLARE_CLASS(Dictionary)

#endif
