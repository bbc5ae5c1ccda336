#include "kiv/iterator.h"

void Iterator::iterStart(Dictionary* dictionary) {
  dictionary_ = dictionary;
  bucket_ = 0;
  entry_ = 0;
}

KIVObject* Iterator::iterNext() {
  if (dictionary_ == nullptr) return nullptr;
  auto& buckets = dictionary_->buckets_;
  while (bucket_ < buckets.size()) {
    if (entry_ < buckets[bucket_].size()) return buckets[bucket_][entry_++].value;
    ++bucket_;
    entry_ = 0;
  }
  return nullptr;
}

KIV_DEFINE_CLASS(Iterator, KIVObjectNewClass(1, 4), nullptr)
