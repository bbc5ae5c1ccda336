/*
 * Hands out an object's strings and modifiers as pointers into its own members, and gathers the
 * descriptions of a container's contents into one allocated list. Each description's value passes
 * into that list, and kivReleaseContainerDescriptions frees it there. A failure on the way returns
 * an empty list with the exception left in ev.
 */
#include "kiv/contained.h"

#include <algorithm>

#include "kiv/container.h"
#include "kiv/memory.h"
#include "kiv/runtime_exceptions.h"

const char* Contained::kivName(Environment*) { return name_.c_str(); }

const char* Contained::kivId(Environment*) { return id_.c_str(); }

const char* Contained::kivDefinedIn(Environment*) { return definedIn_.c_str(); }

KIVSequence<KIVModifier> Contained::kivModifiers(Environment*) {
  uint32_t count = static_cast<uint32_t>(modifiers_.size());
  // The buffer is the vector's own storage, so it holds only while modifiers_ is unchanged.
  return {count, count, modifiers_.data()};
}

void kivReleaseDescription(Description* description) {
  if (description == nullptr) return;
  kivMemFree(description->value._value);
  *description = {nullptr, {nullptr, nullptr}};
}

KIVSequence<ContainerDescription> Container::kivDescribeContents(Environment* ev,
                                                                 const char* limitType,
                                                                 bool excludeInherited,
                                                                 int32_t maxReturnedObjects) {
  KIVSequence<ContainerDescription> result{0, 0, nullptr};
  KIVSequence<Contained*> contents = kivContents(ev, limitType, excludeInherited);
  if (kivEnvHasException(ev)) {
    kivMemFree(contents._buffer);
    return result;
  }
  uint32_t count = contents._length;
  // A negative limit means no limit; 0 gives an empty list.
  if (maxReturnedObjects >= 0) count = std::min(count, static_cast<uint32_t>(maxReturnedObjects));
  if (count > 0) {
    result._buffer =
        static_cast<ContainerDescription*>(kivMemAllocZeroed(count, sizeof(ContainerDescription)));
    if (result._buffer == nullptr) {
      kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
      count = 0;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    Contained* contained = contents._buffer[i];
    Description description = contained->kivDescribe(ev);
    if (kivEnvHasException(ev)) {
      kivReleaseDescription(&description);
      // Frees the values gathered so far and empties result, so the caller gets no partial list.
      kivReleaseContainerDescriptions(&result);
      break;
    }
    result._buffer[i] = {contained, description.name, description.value};
    // The length grows only after an entry is filled, so a release in mid-loop visits just the
    // finished ones.
    result._maximum = result._length = i + 1;
  }
  kivMemFree(contents._buffer);
  return result;
}

void kivReleaseContainerDescriptions(KIVSequence<ContainerDescription>* list) {
  if (list == nullptr) return;
  for (uint32_t i = 0; i < list->_length; ++i) kivMemFree(list->_buffer[i].value._value);
  kivMemFree(list->_buffer);
  *list = {0, 0, nullptr};
}
