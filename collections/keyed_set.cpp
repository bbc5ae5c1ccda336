#include "kivp/keyed_set.h"

#include "kiv/iterator.h"

KIVObject* KIVPKeyedSet::kivpGetFirstObject(Environment*) {
  auto* iterator = kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1));
  if (iterator == nullptr) return nullptr;
  iterator->iterStart(this);
  KIVObject* first = iterator->iterNext();
  kivDestroyObject(iterator);
  return first;
}

KIV_DEFINE_CLASS(KIVPKeyedSet, DictionaryNewClass(2, 1), nullptr)
