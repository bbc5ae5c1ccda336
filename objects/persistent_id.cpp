#include "kivp/persistent_id.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <typeinfo>

#include "framework/decimal.h"
#include "framework/raise.h"
#include "kiv/print.h"
#include "kivp/dict_key_char_pjw.h"
#include "kivp/errors.h"

const char kivpRelativeGroupName[] = "$RELATIVE";

namespace {

constexpr char kDefaultManagerClassName[] = "KIVPAscii";
constexpr size_t kMaxLength = KIVP_ID_BUFFER_SIZE - 1;

// Copies at most kMaxLength characters of text (none when missing) and terminates.
char* CopyInto(const char* text, size_t length, char* buffer) {
  if (buffer == nullptr) return nullptr;
  size_t copied = std::min(length, kMaxLength);
  if (copied > 0) std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';
  return buffer;
}

char* CopyInto(const std::optional<std::string>& text, char* buffer) {
  return text ? CopyInto(text->data(), text->size(), buffer) : CopyInto("", 0, buffer);
}

int16_t LengthOf(const std::optional<std::string>& text) {
  size_t length = text ? text->size() : 0;
  return static_cast<int16_t>(
      std::min<size_t>(length, static_cast<size_t>(std::numeric_limits<int16_t>::max())));
}

// Replaces *field by a copy of text (none for null), made before the old value goes.
bool StoreCopy(Environment* ev, std::optional<std::string>* field,
               std::optional<std::string_view> text) {
  return kivpGuarded<bool>(ev, false, [&]() -> bool {
    std::optional<std::string> copy;
    if (text) copy.emplace(*text);
    *field = std::move(copy);
    return true;
  });
}

bool StoreCopy(Environment* ev, std::optional<std::string>* field, const char* text) {
  return StoreCopy(ev, field,
                   text != nullptr ? std::optional<std::string_view>(text) : std::nullopt);
}

// What a getter copies out of field: at most kMaxLength characters, empty for none.
std::string_view AsCopiedOut(const std::optional<std::string>& field) {
  return field ? std::string_view(*field).substr(0, kMaxLength) : std::string_view();
}

// Unsigned byte comparison: the difference of the first pair that differs.
long CompareBytes(const char* a, const char* b) {
  const auto* left = reinterpret_cast<const unsigned char*>(a);
  const auto* right = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
  while (*left != '\0' && *left == *right) {
    ++left;
    ++right;
  }
  return static_cast<long>(*left) - static_cast<long>(*right);
}

// A string identifier's id string through its own getter, in a buffer large enough for
// whatever that getter writes (ours write at most KIVP_ID_BUFFER_SIZE bytes; the base
// class writes its whole string).
std::string IdStringOf(Environment* ev, KIVUTStringId* id) {
  size_t length = static_cast<size_t>(std::max<long>(id->kivutGetIdStringLen(ev), 0));
  std::string buffer(std::max(length, kMaxLength) + 1, '\0');
  id->kivutGetIdString(ev, buffer.data());
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

}  // namespace

bool kivpSplitIdString(const char* idString, KIVPIdStringParts* parts) {
  if (idString == nullptr || std::strlen(idString) > kMaxLength) return false;
  const char* firstColon = std::strchr(idString, ':');
  const char* lastColon = std::strrchr(idString, ':');
  if (firstColon == nullptr || firstColon == lastColon || firstColon == idString) return false;
  const char* offsetText = lastColon + 1;
  int32_t offset = 0;
  bool fits = kivpParseDecimal(offsetText, &offset);
  if (!fits || (offset == 0 && std::strcmp(offsetText, "0") != 0)) return false;
  parts->managerClassName = std::string_view(idString, static_cast<size_t>(firstColon - idString));
  parts->groupName =
      std::string_view(firstColon + 1, static_cast<size_t>(lastColon - firstColon - 1));
  parts->groupOffset = offset;
  return true;
}

void KIVPPersistentId::ForgetIdString() { cachedIdString_.reset(); }

void KIVPPersistentId::CacheIdString(std::string&& idString) {
  // Hashed as the keys of the storage manager's sets take it: at most kMaxLength
  // characters, as kivutGetIdString copies it out.
  cachedHash_ = kivpPjwHash(idString.data(), std::min(idString.size(), kMaxLength));
  cachedIdString_ = std::move(idString);
}

void KIVPPersistentId::kivpSetIOGroupMgrClassName(Environment* ev, const char* name) {
  if (StoreCopy(ev, &managerClassName_, name)) ForgetIdString();
}

char* KIVPPersistentId::kivpGetIOGroupMgrClassName(Environment*, char* buffer) {
  return CopyInto(managerClassName_, buffer);
}

int16_t KIVPPersistentId::kivpGetIOGroupMgrClassNameLen(Environment*) {
  return LengthOf(managerClassName_);
}

void KIVPPersistentId::kivpSetIOGroupName(Environment* ev, const char* name) {
  if (StoreCopy(ev, &groupName_, name)) ForgetIdString();
}

char* KIVPPersistentId::kivpGetIOGroupName(Environment*, char* buffer) {
  return CopyInto(groupName_, buffer);
}

int16_t KIVPPersistentId::kivpGetIOGroupNameLen(Environment*) { return LengthOf(groupName_); }

void KIVPPersistentId::kivpSetGroupOffset(Environment*, int32_t offset) {
  groupOffset_ = offset;
  ForgetIdString();
}

int32_t KIVPPersistentId::kivpGetGroupOffset(Environment*) { return groupOffset_; }

bool KIVPPersistentId::kivpEqualsIOGroupName(Environment* ev, KIVPPersistentId* other) {
  if (other == nullptr) return false;
  char mine[KIVP_ID_BUFFER_SIZE];
  char theirs[KIVP_ID_BUFFER_SIZE];
  kivpGetIOGroupName(ev, mine);
  other->kivpGetIOGroupName(ev, theirs);
  return std::strcmp(mine, theirs) == 0;
}

const char* KIVPPersistentId::kivpBuildIdString(Environment* ev) {
  ForgetIdString();
  return kivpGuarded<const char*>(ev, "", [&]() -> const char* {
    char offset[12];  // a 32-bit offset in signed decimal
    char* offsetEnd = std::to_chars(offset, offset + sizeof offset, groupOffset_).ptr;
    std::string built;
    built.reserve((managerClassName_ ? managerClassName_->size() : 0) +
                  (groupName_ ? groupName_->size() : 0) + 2 +
                  static_cast<size_t>(offsetEnd - offset));
    if (managerClassName_) built += *managerClassName_;
    built += ':';
    if (groupName_) built += *groupName_;
    built += ':';
    built.append(offset, offsetEnd);
    CacheIdString(std::move(built));
    return cachedIdString_->c_str();
  });
}

void KIVPPersistentId::kivInit() {
  KIVUTStringId::kivInit();
  groupName_.reset();
  groupOffset_ = 0;
  ForgetIdString();
  try {
    managerClassName_.emplace(kDefaultManagerClassName);
  } catch (const std::bad_alloc&) {
    managerClassName_.reset();  // reads as empty; too short to need memory in practice
  }
}

void KIVPPersistentId::kivUninit() {
  managerClassName_.reset();
  groupName_.reset();
  ForgetIdString();
  KIVUTStringId::kivUninit();
}

void KIVPPersistentId::kivDumpSelfInt(long) {
  KIVLocalEnvironment ev;
  char buffer[KIVP_ID_BUFFER_SIZE];
  kivutGetIdString(ev, buffer);
  kivPrint("%s\n", buffer);
}

short KIVPPersistentId::kivutSetIdString(Environment* ev, const char* idString) {
  KIVPIdStringParts parts;
  if (!kivpSplitIdString(idString, &parts)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
    return KIVP_ERR_BAD_ID_STRING;
  }
  return kivpGuarded<short>(ev, KIVP_ERR_BAD_ID_STRING, [&]() -> short {
    std::string groupName(parts.groupName);
    std::string managerClassName(parts.managerClassName);
    std::string cached(idString);
    // Nothing below can fail, so the identifier changes wholly or not at all.
    groupName_ = std::move(groupName);
    managerClassName_ = std::move(managerClassName);
    groupOffset_ = parts.groupOffset;
    CacheIdString(std::move(cached));
    return 0;
  });
}

const char* KIVPPersistentId::kivpIdStringWithHash(Environment* ev, size_t* length,
                                                   uint32_t* hash) {
  const char* text = cachedIdString_ ? cachedIdString_->c_str() : kivpBuildIdString(ev);
  if (cachedIdString_ && text == cachedIdString_->c_str()) {
    *length = std::min(cachedIdString_->size(), kMaxLength);
    *hash = cachedHash_;
  } else {
    // A builder of a subclass that keeps its string elsewhere.
    *length = std::min(std::strlen(text), kMaxLength);
    *hash = kivpPjwHash(text, *length);
  }
  return text;
}

char* KIVPPersistentId::kivutGetIdString(Environment* ev, char* buffer) {
  if (cachedIdString_) return CopyInto(cachedIdString_, buffer);
  const char* built = kivpBuildIdString(ev);
  return CopyInto(built, std::strlen(built), buffer);
}

long KIVPPersistentId::kivutGetIdStringLen(Environment* ev) {
  if (cachedIdString_) return static_cast<long>(cachedIdString_->size());
  return static_cast<long>(std::strlen(kivpBuildIdString(ev)));
}

bool KIVPPersistentId::kivutEqualsString(Environment* ev, const char* s) {
  return kivutCompareString(ev, s) == 0;
}

long KIVPPersistentId::kivutCompareString(Environment* ev, const char* s) {
  char mine[KIVP_ID_BUFFER_SIZE];
  kivutGetIdString(ev, mine);
  return CompareBytes(mine, s);
}

void KIVPPersistentId::kivutSetIdId(Environment* ev, KIVUTId* other) {
  if (auto* theirs = dynamic_cast<KIVPPersistentId*>(other)) {
    if (typeid(*this) == typeid(KIVPPersistentId) && typeid(*theirs) == typeid(KIVPPersistentId)) {
      // Neither changes the getters or setters: the parts go straight across, as those
      // would copy them.
      if (StoreCopy(ev, &groupName_, AsCopiedOut(theirs->groupName_))) ForgetIdString();
      if (StoreCopy(ev, &managerClassName_, AsCopiedOut(theirs->managerClassName_))) {
        ForgetIdString();
      }
      groupOffset_ = theirs->groupOffset_;
      ForgetIdString();
      return;
    }
    char buffer[KIVP_ID_BUFFER_SIZE];
    kivpSetIOGroupName(ev, theirs->kivpGetIOGroupName(ev, buffer));
    kivpSetIOGroupMgrClassName(ev, theirs->kivpGetIOGroupMgrClassName(ev, buffer));
    kivpSetGroupOffset(ev, theirs->kivpGetGroupOffset(ev));
    return;
  }
  auto* stringId = dynamic_cast<KIVUTStringId*>(other);
  if (stringId == nullptr) return;
  kivpGuarded(ev, [&] {
    std::string text = IdStringOf(ev, stringId);
    kivutSetIdString(ev, text.c_str());
  });
}

bool KIVPPersistentId::kivutEqualsId(Environment* ev, KIVUTId* other) {
  auto* theirs = dynamic_cast<KIVUTStringId*>(other);
  if (theirs == nullptr) return false;
  return kivpGuarded<bool>(
      ev, false, [&]() -> bool { return IdStringOf(ev, this) == IdStringOf(ev, theirs); });
}

long KIVPPersistentId::kivutCompareId(Environment* ev, KIVUTId* other) {
  auto* theirs = dynamic_cast<KIVUTStringId*>(other);
  if (theirs == nullptr) return KIVUTStringId::kivutCompareId(ev, other);
  return kivpGuarded<long>(
      ev, 1, [&]() -> long { return kivutCompareString(ev, IdStringOf(ev, theirs).c_str()); });
}

unsigned long KIVPPersistentId::kivutHashId(Environment* ev) {
  return static_cast<unsigned long>(static_cast<uint32_t>(kivpGetGroupOffset(ev)));
}

KIV_DEFINE_CLASS(KIVPPersistentId, KIVUTStringIdNewClass(2, 1), nullptr)
