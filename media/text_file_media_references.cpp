// Object references on the text medium: a one-character tag, '0' for null, 'P' followed
// by the persistent object's id string, 'N' followed by a class name for an object that
// is made anew when read.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kiv/class.h"
#include "kiv/memory.h"
#include "kiv/single_instance.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"
#include "media/media_errors.h"
#include "media/object_references.h"

namespace {

constexpr char kNullTag = '0';
constexpr char kPersistentTag = 'P';
constexpr char kNewInstanceTag = 'N';

using RuntimeString = std::unique_ptr<char, decltype(&kivMemFree)>;

struct ObjectDestroyer {
  void operator()(KIVObject* object) const { kivDestroyObject(object); }
};

// The id string by which a reference names object: relative to relativeTo's group when
// both are in it, else in full. False with an exception raised when it has none.
bool ReferenceString(Environment* ev, KIVPPersistentObject* object,
                     KIVPPersistentObject* relativeTo, std::string* payload) {
  char buffer[KIVP_ID_BUFFER_SIZE] = {};
  if (relativeTo != nullptr) {
    object->kivpGetRelativeIdString(ev, relativeTo, buffer);
  } else {
    KIVPPersistentId* id = object->kivpGetPersistentId(ev);
    if (id == nullptr) {
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_UNDEFINED);
      return false;
    }
    id->kivutGetIdString(ev, buffer);  // an id string holds at most 255 characters
  }
  if (kivEnvHasException(ev)) return false;
  *payload = buffer;
  return true;
}

}  // namespace

void KIVPAsciiMediaInterface::kivpWriteKivobject(Environment* ev, KIVObject* object,
                                                 KIVPPersistentObject* relativeTo) {
  if (object == nullptr) {
    kivpWriteCharacter(ev, kNullTag);
    return;
  }
  // The referenced object is stored in the same store.
  kivpReferenceWritten(ev, object);
  if (kivEnvHasException(ev)) {
    // Only the tag is written; the storage manager's exception reaches the caller.
    KIVLocalEnvironment tagEv;
    kivpWriteCharacter(tagEv, kNewInstanceTag);
    return;
  }
  try {
    auto* persistent = dynamic_cast<KIVPPersistentObject*>(object);
    if (persistent == nullptr) {
      // Reached only in a store that does not follow attribute references: the class
      // name lets the reader make a new instance, as it expects after this tag.
      kivpWriteCharacter(ev, kNewInstanceTag);
      if (!kivEnvHasException(ev)) kivpWriteString(ev, kivClassNameOf(object));
      return;
    }
    std::string payload;
    if (!ReferenceString(ev, persistent, relativeTo, &payload)) return;
    kivpWriteCharacter(ev, kPersistentTag);
    if (!kivEnvHasException(ev)) kivpWriteString(ev, payload.c_str());
  } catch (const std::bad_alloc&) {
    kivpRaiseSystemError(ev, ENOMEM);
  }
}

void KIVPAsciiMediaInterface::kivpReadKivobject(Environment* ev, KIVObject** object) {
  if (!kivpRequireArgument(ev, object)) return;
  *object = nullptr;
  char tag = 0;
  kivpReadCharacter(ev, &tag);
  if (kivEnvHasException(ev)) return;
  switch (tag) {
    case kNullTag:
      return;
    case kPersistentTag:
      ReadPersistentReference(ev, object);
      return;
    case kNewInstanceTag:
      ReadNewInstance(ev, object);
      return;
    default:
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_OBJECT_REFERENCE);
  }
}

void KIVPAsciiMediaInterface::ReadPersistentReference(Environment* ev, KIVObject** object) {
  char* read = nullptr;
  kivpReadString(ev, &read);
  if (kivEnvHasException(ev)) return;
  RuntimeString idString(read, kivMemFree);
  std::unique_ptr<KIVPPersistentId, ObjectDestroyer> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  if (id == nullptr) {
    kivpRaiseSystemError(ev, ENOMEM);
    return;
  }
  // A malformed id string raises (2, 20) here.
  if (id->kivutSetIdString(ev, idString.get()) != 0 || kivEnvHasException(ev)) return;
  char groupName[KIVP_ID_BUFFER_SIZE];
  id->kivpGetIOGroupName(ev, groupName);
  if (std::strcmp(groupName, kivpRelativeGroupName) == 0) {
    // The object lives in the group this medium holds.
    try {
      id->kivpSetIOGroupName(ev, MediumName().c_str());
    } catch (const std::bad_alloc&) {
      kivpRaiseSystemError(ev, ENOMEM);
    }
    if (kivEnvHasException(ev)) return;
  }
  *object = kivpReferenceRead(ev, id.get());
}

void KIVPAsciiMediaInterface::ReadNewInstance(Environment* ev, KIVObject** object) {
  char* read = nullptr;
  kivpReadString(ev, &read);
  if (kivEnvHasException(ev) || read == nullptr) return;
  RuntimeString className(read, kivMemFree);
  // An unknown class leaves the reference null and raises nothing; so does a class with
  // one instance, whose instance a stored reference must never hand out as a new object.
  KIVClass* cls = kivLookupClassByName(className.get());
  if (cls != nullptr && dynamic_cast<KIVMSingleInstance*>(cls) == nullptr) {
    *object = kivCreateInstance(cls);
  }
}
