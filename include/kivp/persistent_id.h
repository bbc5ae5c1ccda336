// KIVPPersistentId, where a persistent object lives in storage: the name of the IO group
// manager class that reads and writes the object's group, the group's name (also the name
// of its file) and the object's offset (slot) in that group. Its string form, the id
// string, is the three parts joined by colons: "KIVPAscii:.\p0000000:0".
//
// Grammar of an id string: the manager class name is everything before the first colon
// and is not empty; the group name is everything strictly between the first and the last
// colon (it may be empty and may hold colons); the offset is the text after the last
// colon read as a decimal integer (leading white space skipped, optional sign, digits up
// to the first other character), valid when it is not 0 or the text is exactly "0", and
// when it fits in 32 bits (a larger number is refused rather than wrapped, so that no two
// different offsets read alike). An id string is at most 255 characters.
//
// A missing name reads as an empty string, of length 0, everywhere. Getters copy into the
// caller's buffer, which the framework sizes at KIVP_ID_BUFFER_SIZE bytes: they copy at
// most 255 characters and always terminate, so no getter writes more than 256 bytes;
// comparisons go through the same getters. The identifier checks no lengths in its
// setters. It takes no lock: one identifier must not be changed by two threads at once.
// No method raises an exception except kivutSetIdString, and (1, ENOMEM) when memory is
// out.
#ifndef KIVP_PERSISTENT_ID_H
#define KIVP_PERSISTENT_ID_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kiv/ut_string_id.h"

// The size of the buffers that hold id strings, group names and class names.
inline constexpr size_t KIVP_ID_BUFFER_SIZE = 256;

// The group name of a relative id string ("KIVPAscii:$RELATIVE:4"): the object at that
// offset of the same group as the object holding the reference.
extern KIV_EXPORT const char kivpRelativeGroupName[];

// The three parts of a well-formed id string, the names as views into it.
struct KIVPIdStringParts {
  // The group manager's class name, before the first colon.
  std::string_view managerClassName;
  // The group's name, between the first and the last colon.
  std::string_view groupName;
  // The object's offset in its group, after the last colon.
  int32_t groupOffset = 0;
};

// Splits idString by the grammar above into parts, which view into idString. False, raising
// nothing, for a malformed id string (a null one, or one longer than 255 characters,
// included): exactly those that kivutSetIdString refuses.
KIV_EXPORT bool kivpSplitIdString(const char* idString, KIVPIdStringParts* parts);

// A persistent identifier: manager class name, group name and group offset.
class KIV_EXPORT KIVPPersistentId : public KIVUTStringId {
 public:
  // Stores a copy of name (null: none) as the manager class name and discards the cached
  // id string. Passing the current value is safe.
  virtual void kivpSetIOGroupMgrClassName(Environment* ev, const char* name);
  // Copies the manager class name into buffer and returns buffer.
  virtual char* kivpGetIOGroupMgrClassName(Environment* ev, char* buffer);
  // The manager class name's length in characters (held at 32767).
  virtual int16_t kivpGetIOGroupMgrClassNameLen(Environment* ev);
  // As for the manager class name, for the group name:
  virtual void kivpSetIOGroupName(Environment* ev, const char* name);
  virtual char* kivpGetIOGroupName(Environment* ev, char* buffer);
  virtual int16_t kivpGetIOGroupNameLen(Environment* ev);
  // Stores offset and discards the cached id string.
  virtual void kivpSetGroupOffset(Environment* ev, int32_t offset);
  // The group offset.
  virtual int32_t kivpGetGroupOffset(Environment* ev);
  // Whether this identifier's group name equals, case-sensitively, the one other reports
  // through its kivpGetIOGroupName. False for a null other.
  virtual bool kivpEqualsIOGroupName(Environment* ev, KIVPPersistentId* other);
  // Builds the id string from the three parts (offset in plain signed decimal), caches it
  // and returns it. The identifier owns the string; it stays valid until the next setter,
  // kivutSetIdString or kivpBuildIdString on this identifier.
  virtual const char* kivpBuildIdString(Environment* ev);
  // The id string as kivutGetIdString copies it out (built first if none is cached), its
  // length and its kivpPjwHash, which is kept with the cached id string. The string stays
  // valid as kivpBuildIdString's does.
  const char* kivpIdStringWithHash(Environment* ev, size_t* length, uint32_t* hash);

  // "KIVPAscii", no group name, offset 0, nothing cached.
  void kivInit() override;
  void kivUninit() override;
  // Prints the id string and a newline with kivPrint; level is not used.
  void kivDumpSelfInt(long level) override;

  // Parses idString into the three parts and caches it unchanged. Returns 0; on a
  // malformed string (a null one, or one longer than 255 characters, included) raises
  // KIVP_ERR_BAD_ID_STRING, returns 20 and leaves the identifier unchanged.
  short kivutSetIdString(Environment* ev, const char* idString) override;
  // Copies the id string (built first if none is cached) into buffer; returns buffer.
  char* kivutGetIdString(Environment* ev, char* buffer) override;
  // The id string's length (built first if none is cached).
  long kivutGetIdStringLen(Environment* ev) override;
  bool kivutEqualsString(Environment* ev, const char* s) override;
  // The id strings compared as unsigned bytes: the difference of the first pair that
  // differs, the terminating zero included.
  long kivutCompareString(Environment* ev, const char* s) override;

  // Copies other's group name, manager class name and offset, in this order, through
  // other's getters and this identifier's setters. Another string identifier's id string
  // is parsed instead (which may raise KIVP_ERR_BAD_ID_STRING); any other identifier changes
  // nothing.
  void kivutSetIdId(Environment* ev, KIVUTId* other) override;
  // Whether the id strings of both identifiers are identical. False for an identifier
  // that has no string form.
  bool kivutEqualsId(Environment* ev, KIVUTId* other) override;
  // The id strings compared as kivutCompareString does.
  long kivutCompareId(Environment* ev, KIVUTId* other) override;
  // The group offset (as an unsigned 32-bit value); names do not enter the hash.
  unsigned long kivutHashId(Environment* ev) override;

 private:
  void ForgetIdString();
  void CacheIdString(std::string&& idString);

  std::optional<std::string> managerClassName_;
  std::optional<std::string> groupName_;
  int32_t groupOffset_ = 0;
  std::optional<std::string> cachedIdString_;
  uint32_t cachedHash_ = 0;  // of cachedIdString_, while there is one
};

KIV_DECLARE_CLASS(KIVPPersistentId)

#endif
