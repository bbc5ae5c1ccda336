/*
 * Defines the two test classes, the codec's field-by-field write and read, and helpers that make,
 * find and destroy records by id string. RegisterTestRecord ties the codec to the record class by
 * name, and NewTestRecord calls it first, so a record made there can be stored without further
 * setup. The write and read methods must keep the same field order, because each takes up where
 * the last primitive left the media.
 */
#include "test_record.h"

#include "kiv/memory.h"
#include "kivp/file_media_abstract.h"
#include "kivp/framework_entry.h"
#include "kivp/m_persistent_object.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"

KIV_DEFINE_CLASS_VERSION(TestRecord, 1, 0, KIVPPersistentObjectNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(TestRecordCodec, KIVPEncoderDecoderAbstractNewClass(2, 1), nullptr)

void TestRecordCodec::kivpEDWrite(Environment* ev, KIVPFileMediaAbstract* media,
                                  KIVPPersistentObject* object) {
  auto* thing = dynamic_cast<TestRecord*>(object);
  if (thing == nullptr) return;
  media->kivpWriteLong(ev, thing->number);
  // Stops at the first failed primitive, so the exception stays pending and no later field is
  // written after a gap.
  if (kivEnvHasException(ev)) return;
  media->kivpWriteString(ev, thing->text.c_str());
  if (kivEnvHasException(ev)) return;
  media->kivpWriteDouble(ev, thing->real);
  if (kivEnvHasException(ev)) return;
  media->kivpWriteKivobject(ev, thing->link, nullptr);
}

void TestRecordCodec::kivpEDRead(Environment* ev, KIVPFileMediaAbstract* media,
                                 KIVPPersistentObject* object) {
  auto* thing = dynamic_cast<TestRecord*>(object);
  if (thing == nullptr) return;
  // Read into a local first, so a failed read leaves the record's number as it was.
  int32_t number = 0;
  media->kivpReadLong(ev, &number);
  if (kivEnvHasException(ev)) return;
  thing->number = number;
  char* text = nullptr;
  media->kivpReadString(ev, &text);
  if (text != nullptr) thing->text = text;
  // Freed before the exception check, so a string handed back together with an exception is not
  // leaked.
  kivMemFree(text);
  if (kivEnvHasException(ev)) return;
  double real = 0;
  media->kivpReadDouble(ev, &real);
  if (kivEnvHasException(ev)) return;
  thing->real = real;
  // Starts as null, so the record's link is null unless the media supplies an object.
  KIVObject* link = nullptr;
  media->kivpReadKivobject(ev, &link);
  thing->link = link;
}

void RegisterTestRecord() {
  TestRecordCodecNewClass(2, 1);
  auto* cls = dynamic_cast<M_KIVPPersistentObject*>(TestRecordNewClass(1, 0));
  // With a local environment, an exception from selecting the codec does not reach the caller.
  KIVLocalEnvironment ev;
  if (cls != nullptr) cls->kivpSetClassLevelEncoderDecoderName(ev, "TestRecordCodec");
}

TestRecord* NewTestRecord(Environment* ev, const std::string& idString, int32_t number,
                          const std::string& text, double real) {
  RegisterTestRecord();
  auto* id = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
  id->kivutSetIdString(ev, idString.c_str());
  TestRecord* thing = nullptr;
  if (!kivEnvHasException(ev)) {
    thing = kivCreateInstanceOf<TestRecord>(TestRecordNewClass(1, 0));
    thing->kivpInitGivenId(ev, id);
    if (kivEnvHasException(ev)) {
      // The half-initialized record is destroyed here, so the caller gets either a usable record
      // or null, with the exception left in ev.
      kivDestroyObject(thing);
      thing = nullptr;
    } else {
      thing->number = number;
      thing->text = text;
      thing->real = real;
    }
  }
  kivDestroyObject(id);
  return thing;
}

KIVPPersistentObject* FindInMemory(const std::string& idString) {
  KIVLocalEnvironment ev;
  auto* id = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
  KIVPPersistentObject* found = nullptr;
  // A malformed id string, or a name space manager that does not exist yet, gives null; the
  // exception stays in the local environment.
  if (id->kivutSetIdString(ev, idString.c_str()) == 0 && kivpNameSpaceMgr != nullptr) {
    found = kivpNameSpaceMgr->kivpFindPersistentObjectById(ev, id);
  }
  kivDestroyObject(id);
  return found;
}

void DestroyInMemory(const std::vector<std::string>& idStrings) {
  // Each id is looked up just before its object is destroyed, so no pointer is held across an
  // earlier destruction.
  for (const std::string& idString : idStrings) kivDestroyObject(FindInMemory(idString));
}
