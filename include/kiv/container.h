// Container: a definition of the interface repository that holds other definitions (an
// interface holds its attributes).
#ifndef KIV_CONTAINER_H
#define KIV_CONTAINER_H

#include <cstdint>

#include "kiv/contained.h"
#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/value_forms.h"

// One element of kivDescribeContents: the contained definition, its name (borrowed) and
// its description record (value, released by the caller as for Description).
struct ContainerDescription {
  Contained* containedObject;  // the definition, borrowed
  const char* name;            // its name, borrowed
  any value;                   // its description record
};

// A definition that contains others and lists them.
class KIV_EXPORT Container {
 public:
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // The contained definitions whose kind is limitType ("AttributeDef", or "all" or null
  // for every kind; any other name yields none). With excludeInherited false, the
  // definitions inherited from the ancestors come first, the most distant ancestor's
  // first, then the container's own, each in registration order. The element array is
  // from kivMemAlloc and released by the caller with kivMemFree (it may be null when the
  // list is empty); the definitions are borrowed. Raises KIV_EX_NO_MEMORY (the list is
  // then empty).
  virtual KIVSequence<Contained*> kivContents(Environment* ev, const char* limitType,
                                              bool excludeInherited) = 0;
  // One description per definition of kivContents, in the same order, at most
  // maxReturnedObjects of them (negative: no limit). The caller releases every
  // element's record and the element array (kivReleaseContainerDescriptions does both).
  // Exceptions of kivContents and kivDescribe are passed on; the list is then empty.
  virtual KIVSequence<ContainerDescription> kivDescribeContents(Environment* ev,
                                                                const char* limitType,
                                                                bool excludeInherited,
                                                                int32_t maxReturnedObjects);

 protected:
  Container() = default;
  virtual ~Container() = default;
};

// Releases every element's record and the element array, and clears the list.
KIV_EXPORT void kivReleaseContainerDescriptions(KIVSequence<ContainerDescription>* list);

#endif
