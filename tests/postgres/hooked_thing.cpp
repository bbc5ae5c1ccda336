#include "hooked_thing.h"

#include "kiv/owned.h"
#include "kivp/m_persistent_object.h"
#include "kivp/persistent_id.h"

KIV_DEFINE_CLASS_VERSION(HookedThing, 1, 0, TestRecordNewClass(1, 0), nullptr)

HookedThing* NewHookedThing(Environment* ev, const std::string& idString, int32_t number) {
  RegisterTestRecord();
  auto* cls = dynamic_cast<M_KIVPPersistentObject*>(HookedThingNewClass(1, 0));
  cls->kivpSetClassLevelEncoderDecoderName(ev, "TestRecordCodec");
  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  id->kivutSetIdString(ev, idString.c_str());
  if (kivEnvHasException(ev)) return nullptr;
  auto* thing = kivCreateInstanceOf<HookedThing>(cls);
  thing->kivpInitGivenId(ev, id.get());
  thing->number = number;
  return thing;
}
