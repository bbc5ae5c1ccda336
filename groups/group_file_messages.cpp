// The group file manager's messages: what in a file a failure lies in, and the file itself
// added to whatever a lower layer raised.
#include "framework/error_messages.h"
#include "groups/group_file_internal.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"

namespace kivp_group_file {

std::string EntryMessage(int64_t position, const std::string& what) {
  return kivpAtByte("table of contents entry", position) + ": " + what;
}

std::string RecordOutsideFile(int64_t start, int64_t length, int64_t size) {
  return "record of " + std::to_string(length) + " bytes at byte " + std::to_string(start) +
         " lies outside the file of " + std::to_string(size) + " bytes";
}

std::string WrongHeaderMessage(const char* managerClass) {
  return std::string("header is not a ") + managerClass + " header";
}

std::string OtherManagerMessage(const std::string& otherClass, const char* managerClass) {
  return "header names manager class " + kivpQuotedBytes(otherClass.data(), otherClass.size()) +
         ", not " + managerClass;
}

FileContext::~FileContext() {
  if (!kivEnvHasException(ev_) || media_ == nullptr) return;
  try {
    KIVLocalEnvironment local;
    char name[KIVP_ID_BUFFER_SIZE];
    media_->kivpGetMediaName(local, name);
    if (name[0] == '\0') return;
    std::string file = name;
    std::string where;
    if (object_ != nullptr) {
      where = "record of " + kivpBoundedText(kivClassNameOf(object_)) + " at offset " +
              std::to_string(GroupOffsetOf(local, object_));
      // A record written into a rewrite's replacement belongs to the group file, which is
      // the name the reader knows.
      if (std::size_t replacement = file.find(kReplacementMarker);
          replacement != std::string::npos) {
        file.resize(replacement);
      }
    }
    kivpAddFileContext(ev_, kivpGroupFileForMessages(file.c_str()), where);
  } catch (...) {
    // The exception pending stays as it was raised.
  }
}

}  // namespace kivp_group_file
