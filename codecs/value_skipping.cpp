/*
 * Reads one stored value from the media and drops it, leaving the media at whatever follows.
 * Stored values describe themselves: each starts with its kind, which decides what is read next,
 * so no type code from the reading class is needed. Aggregates recurse through SkipValues, which
 * carries the depth. Reads must follow the stored order exactly, since one read too many or too
 * few would make later data be taken for a kind.
 */
#include "codecs/value_skipping.h"

#include <cstdint>
#include <cstring>

#include "codecs/modifier_list.h"
#include "framework/raise.h"
#include "kiv/memory.h"
#include "kiv/typecode.h"
#include "kivp/errors.h"
#include "kivp/file_media_abstract.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"

namespace {

// Deeper nesting is refused rather than followed, so that a damaged record cannot
// exhaust the stack.
constexpr int kMaxDepth = 64;

// Declared ahead because SkipValues and Skip call each other.
void Skip(Environment* ev, KIVPFileMediaAbstract* media, int depth);

// Skips count nested values, stopping at the first exception.
void SkipValues(Environment* ev, KIVPFileMediaAbstract* media, int64_t count, int depth) {
  for (int64_t i = 0; i < count && !kivEnvHasException(ev); ++i) Skip(ev, media, depth + 1);
}

// The value starts at 0, so a read that fails without storing anything yields 0 rather than an
// indeterminate count.
int32_t ReadLong(Environment* ev, KIVPFileMediaAbstract* media) {
  int32_t value = 0;
  media->kivpReadLong(ev, &value);
  return value;
}

void SkipReference(Environment* ev, KIVPFileMediaAbstract* media) {
  KIVObject* object = nullptr;
  media->kivpReadKivobjectId(ev, &object);
  // A null reference, or a read that produced no object, leaves nothing to release.
  if (object == nullptr) return;
  // An identifier, or an object made anew for the value: nobody else knows either.
  auto* persistent = dynamic_cast<KIVPPersistentObject*>(object);
  // An object that carries a persistent id is left alone; one without an id, or of another class,
  // is ended here.
  if (persistent == nullptr || persistent->kivpGetPersistentId(ev) == nullptr) {
    kivDestroyObject(object);
  }
}

void Skip(Environment* ev, KIVPFileMediaAbstract* media, int depth) {
  // The outermost value has depth 0, so depth 64 is still read and depth 65 raises before its kind
  // is read.
  if (depth > kMaxDepth) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_BOUND_EXCEEDED, "a value nested too deeply to skip");
    return;
  }
  int32_t kind = ReadLong(ev, media);
  if (kivEnvHasException(ev)) return;
  switch (kind) {
    case tk_short: {
      int16_t value;
      media->kivpReadShort(ev, &value);
      return;
    }
    case tk_long:
    case tk_enum:
      ReadLong(ev, media);
      return;
    case tk_ushort: {
      uint16_t value;
      media->kivpReadUnsignedShort(ev, &value);
      return;
    }
    case tk_ulong: {
      uint32_t value;
      media->kivpReadUnsignedLong(ev, &value);
      return;
    }
    case tk_float: {
      float value;
      media->kivpReadFloat(ev, &value);
      return;
    }
    case tk_double: {
      double value;
      media->kivpReadDouble(ev, &value);
      return;
    }
    case tk_boolean:
    case tk_octet: {
      uint8_t value;
      media->kivpReadOctet(ev, &value);
      return;
    }
    case tk_char: {
      char value;
      media->kivpReadCharacter(ev, &value);
      return;
    }
    case tk_TypeCode: {
      TypeCode value = nullptr;
      media->kivpReadTypeCode(ev, &value);
      // The type code was read just for this skip, so it is released here, as the string below is
      // freed.
      tcRelease(value);
      return;
    }
    case tk_objref:
      SkipReference(ev, media);
      return;
    case tk_string: {
      char* value = nullptr;
      media->kivpReadString(ev, &value);
      kivMemFree(value);
      return;
    }
    case tk_any:  // its type code, then its value
      SkipValues(ev, media, 2, depth);
      return;
    case tk_struct:
      // The count is signed here: zero or a negative number skips no members.
      SkipValues(ev, media, ReadLong(ev, media), depth);
      return;
    case tk_union:  // the discriminator's kind and value, then the member
      ReadLong(ev, media);
      ReadLong(ev, media);
      SkipValues(ev, media, 1, depth);
      return;
    case tk_sequence: {  // the element kind, the maximum, the length, then the elements
      ReadLong(ev, media);
      ReadLong(ev, media);
      // The length is unsigned: stored bytes of -1 mean 4294967295 elements, which the int64_t
      // count holds without turning negative. The element kind read first is dropped, because each
      // element repeats its own kind.
      auto length = static_cast<uint32_t>(ReadLong(ev, media));
      SkipValues(ev, media, length, depth);
      return;
    }
    case tk_array: {  // the element kind, the length, then the elements
      ReadLong(ev, media);
      auto length = static_cast<uint32_t>(ReadLong(ev, media));
      SkipValues(ev, media, length, depth);
      return;
    }
    // The size of an unknown kind's data is unknown too, so the media cannot be moved past it and
    // the skip ends with an exception.
    default:
      kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE,
                              ("a stored value of kind " + std::to_string(kind)).c_str());
  }
}

}  // namespace

bool kivpAttributeTolerated(const char* tolerated, const char* name) {
  if (tolerated == nullptr) return false;
  // The star tolerates any name when it is the whole modifier value; otherwise the name is looked
  // up in the list.
  return std::strcmp(tolerated, "*") == 0 || kivpListHasName(tolerated, name);
}

void kivpSkipValue(Environment* ev, KIVPFileMediaAbstract* media) { Skip(ev, media, 0); }
