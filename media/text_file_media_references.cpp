// Object references on the text medium: a one-character tag, '0' for null, 'P' followed
// by the persistent object's id string, 'N' followed by a class name for an object that
// is made anew when read.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/error_messages.h"
#include "kiv/class.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kiv/single_instance.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"
#include "media/media_errors.h"
#include "media/object_references.h"
#include "media/reference_tags.h"

namespace {

using kivp_reference_tags::kNewInstanceTag;
using kivp_reference_tags::kNullTag;
using kivp_reference_tags::kPersistentTag;

// The id string by which a reference names object, copied into buffer (KIVP_ID_BUFFER_SIZE
// bytes, zeroed): relative to relativeTo's group when both are in it, else in full. False
// with an exception raised when it has none.
bool ReferenceString(Environment* ev, KIVPPersistentObject* object,
                     KIVPPersistentObject* relativeTo, char* buffer) {
  if (relativeTo != nullptr) {
    object->kivpGetRelativeIdString(ev, relativeTo, buffer);
  } else {
    KIVPPersistentId* id = object->kivpGetPersistentId(ev);
    if (id == nullptr) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_UNDEFINED,
                              ("referenced object of class " +
                               kivpBoundedText(kivClassNameOf(object)) + " has no identifier")
                                  .c_str());
      return false;
    }
    id->kivutGetIdString(ev, buffer);  // an id string holds at most 255 characters
  }
  return !kivEnvHasException(ev);
}

}  // namespace

void KIVPAsciiMediaInterface::kivpWriteKivobject(Environment* ev, KIVObject* object,
                                                 KIVPPersistentObject* relativeTo) {
  if (object == nullptr) {
    kivpWriteCharacter(ev, kNullTag);
    return;
  }
  // The referenced object is stored in the same store.
  kivpReferenceSink(kivpOperation())->kivpReferenceWritten(ev, object);
  if (kivEnvHasException(ev)) {
    // Only the tag is written; the storage manager's exception reaches the caller.
    KIVLocalEnvironment tagEv;
    kivpWriteCharacter(tagEv, kNewInstanceTag);
    return;
  }
  kivpGuarded(ev, [&] {
    auto* persistent = dynamic_cast<KIVPPersistentObject*>(object);
    if (persistent == nullptr) {
      // Reached only in a store that does not follow attribute references: the class
      // name lets the reader make a new instance, as it expects after this tag.
      kivpWriteCharacter(ev, kNewInstanceTag);
      if (!kivEnvHasException(ev)) kivpWriteString(ev, kivClassNameOf(object));
      return;
    }
    char payload[KIVP_ID_BUFFER_SIZE] = {};
    if (!ReferenceString(ev, persistent, relativeTo, payload)) return;
    kivpWriteCharacter(ev, kPersistentTag);
    if (!kivEnvHasException(ev)) kivpWriteString(ev, payload);
  });
}

void KIVPAsciiMediaInterface::kivpReadKivobject(Environment* ev, KIVObject** object) {
  ReadReference(ev, object, false);
}

void KIVPAsciiMediaInterface::kivpReadKivobjectId(Environment* ev, KIVObject** object) {
  ReadReference(ev, object, true);
}

void KIVPAsciiMediaInterface::ReadReference(Environment* ev, KIVObject** object, bool onlyId) {
  if (!kivpRequireArgument(ev, object)) return;
  *object = nullptr;
  char tag = 0;
  kivpReadCharacter(ev, &tag);
  if (kivEnvHasException(ev)) return;
  switch (tag) {
    case kNullTag:
      return;
    case kPersistentTag:
      ReadPersistentReference(ev, object, onlyId);
      return;
    case kNewInstanceTag:
      ReadNewInstance(ev, object);
      return;
    default:
      kivpRaiseFrameworkError(
          ev, KIVP_ERR_BAD_OBJECT_REFERENCE,
          kivpAtByte("object reference tag " + kivpQuotedBytes(&tag, 1), kivpGetOffset(ev) - 1)
              .c_str());
  }
}

void KIVPAsciiMediaInterface::ReadPersistentReference(Environment* ev, KIVObject** object,
                                                      bool onlyId) {
  char* read = nullptr;
  kivpReadString(ev, &read);
  if (kivEnvHasException(ev)) return;
  KIVOwnedMemory<char> idString(read);
  // While a restore runs, a reference to an object in memory needs no identifier of its
  // own: the object is found by the group name and offset an identifier would hold.
  KIVPIdStringParts parts;
  if (!onlyId && kivpSplitIdString(idString.get(), &parts)) {
    char mediumName[KIVP_ID_BUFFER_SIZE];
    std::string_view groupName = parts.groupName;
    if (groupName == kivpRelativeGroupName) {
      groupName = KIVPAsciiMediaInterface::kivpGetMediaName(ev, mediumName);
    }
    *object = kivpReferenceSink(kivpOperation())
                  ->kivpReferenceReadInMemory(ev, groupName, parts.groupOffset);
    if (*object != nullptr || kivEnvHasException(ev)) return;
  }
  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  if (id == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  // A malformed id string raises KIVP_ERR_BAD_ID_STRING here.
  if (id->kivutSetIdString(ev, idString.get()) != 0 || kivEnvHasException(ev)) return;
  char groupName[KIVP_ID_BUFFER_SIZE];
  id->kivpGetIOGroupName(ev, groupName);
  if (std::strcmp(groupName, kivpRelativeGroupName) == 0) {
    // The object lives in the group this medium holds.
    kivpGuarded(ev, [&] { id->kivpSetIOGroupName(ev, MediumName().c_str()); });
    if (kivEnvHasException(ev)) return;
  }
  if (onlyId) {
    *object = id.release();
    return;
  }
  *object = kivpReferenceSink(kivpOperation())->kivpReferenceRead(ev, id.get());
}

void KIVPAsciiMediaInterface::ReadNewInstance(Environment* ev, KIVObject** object) {
  char* read = nullptr;
  kivpReadString(ev, &read);
  if (kivEnvHasException(ev) || read == nullptr) return;
  KIVOwnedMemory<char> className(read);
  // An unknown class leaves the reference null and raises nothing; so does a class with
  // one instance, whose instance a stored reference must never hand out as a new object.
  KIVClass* cls = kivLookupClassByName(className.get());
  if (cls != nullptr && dynamic_cast<KIVMSingleInstance*>(cls) == nullptr) {
    *object = kivCreateInstance(cls);
  }
}
