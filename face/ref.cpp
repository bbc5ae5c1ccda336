/*
 * Converts between stored id strings and objects: one way restores the object an id names, the
 * other reads the id out of a persistent id object.
 */
#include "kivp/face/ref.hpp"

#include <string>

#include "face/framework_access.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/face/value_codec.hpp"

namespace kivp::detail {

KIVPPersistentObject* load_referenced(const std::string& id) {
  KIVOwned<KIVPPersistentId> persistent = persistent_id(Id::parse(id));
  CallEnvironment ev;
  KIVPPersistentObject* object = storage_manager()->kivpRestoreObject(ev, persistent.get());
  ev.check("load " + id);
  // Reached when the restore gave null without raising anything, so that null too is reported as
  // an error.
  if (object == nullptr) fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP, "load " + id);
  return object;
}

std::string referenced_id(KIVObject* object) {
  auto* id = dynamic_cast<KIVPPersistentId*>(object);
  // Null and objects of other classes give an empty string.
  if (id == nullptr) return {};
  CallEnvironment ev;
  char buffer[KIVP_ID_BUFFER_SIZE];
  std::string text = id->kivutGetIdString(ev, buffer);
  ev.check("a stored reference");
  return text;
}

}  // namespace kivp::detail
