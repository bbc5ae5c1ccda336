#include "kivp/face/id.hpp"

#include <string>

#include "face/framework_access.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"

namespace kivp {

Id Id::parse(std::string_view text) {
  Id id;
  id.text_ = std::string(text);
  if (id.text_.empty() || id.text_.find('\0') != std::string::npos) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING, "id \"" + id.text_ + "\"");
  }
  // The library's own parser reads the parts, so that an Id means what the engine reads.
  KIVOwned<KIVPPersistentId> parsed = detail::persistent_id(id);
  detail::CallEnvironment ev;
  char buffer[KIVP_ID_BUFFER_SIZE];
  id.manager_ = parsed->kivpGetIOGroupMgrClassName(ev, buffer);
  id.group_ = parsed->kivpGetIOGroupName(ev, buffer);
  id.offset_ = parsed->kivpGetGroupOffset(ev);
  ev.check("id " + id.text_);
  return id;
}

Id Id::of(const Group& group, int32_t offset) {
  return parse(group.manager + ":" + group.name + ":" + std::to_string(offset));
}

}  // namespace kivp
