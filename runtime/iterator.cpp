#include "kiv/iterator.h"

void Iterator::iterStart(Dictionary* dictionary) {
  dictionary_ = dictionary;
  bucket_ = 0;
  entry_ = 0;
}

KIVObject* Iterator::iterNext() {
  if (dictionary_ == nullptr) return nullptr;
  const auto& heads = dictionary_->heads_;
  const auto& entries = dictionary_->entries_;
  while (bucket_ < heads.size()) {
    // The entry_-th entry of the bucket's chain.
    uint32_t link = heads[bucket_];
    for (size_t step = 0; link != 0 && step < entry_; ++step) link = entries[link - 1].next;
    if (link != 0) {
      ++entry_;
      return entries[link - 1].value;
    }
    ++bucket_;
    entry_ = 0;
  }
  return nullptr;
}

KIV_DEFINE_CLASS(Iterator, KIVObjectNewClass(1, 4), nullptr)
