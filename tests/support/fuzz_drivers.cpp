#include "fuzz_drivers.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "binary_group_file.h"
#include "forwarding_file_system.h"
#include "framework/framework_mutex.h"
#include "fuzz_all_kinds.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kiv/typecode.h"
#include "kiv/typecode_buffer.h"
#include "kivp/ascii_group_mgr.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/io_group.h"
#include "kivp/keyed_set.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"
#include "memory_file_system.h"
#include "storage/storage_manager_state.h"
#include "text_group_file.h"

const char kFuzzTextGroupName[] = "\"KIVP_FUZZ_DIR\"\\text.grp";
const char kFuzzBinaryGroupName[] = "\"KIVP_FUZZ_DIR\"\\binary.grp";

namespace {

constexpr char kPersistDirectory[] = "persist";
// How many TOC entries and offsets an input is driven through at most.
constexpr uint32_t kMaxEntries = 64;
constexpr size_t kMaxOffsets = 8;

[[noreturn]] void Violated(const char* condition, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s %s\n", condition, detail.c_str());
  std::abort();
}

#define FUZZ_CHECK(condition, detail) \
  if (!(condition)) Violated(#condition, detail)

std::string WorkDirectory() {
  const char* directory = std::getenv("KIVP_FUZZ_DIR");
  FUZZ_CHECK(directory != nullptr, "KIVP_FUZZ_DIR is not set (see FuzzSettings)");
  return directory;
}

std::string Describe(Environment* ev) {
  const kivpException* raised = kivpPendingException(ev);
  if (raised == nullptr) return kivEnvHasException(ev) ? "(runtime exception)" : "(nothing)";
  return "(" + std::to_string(raised->category) + ", " + std::to_string(raised->code) + ")";
}

// Takes the pending exception away; true when there was one.
bool Clear(Environment* ev) {
  bool had = kivEnvHasException(ev);
  kivEnvClearException(ev);
  return had;
}

// The drivers' files live in memory: no input waits for the disk, and none is left on it.
MemoryFileSystem& FuzzFileSystem() {
  static MemoryFileSystem fileSystem;
  return fileSystem;
}

// Makes the file at path hold the input: written in place over what the last input left
// there, so that the file's storage is reused rather than built again.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  MemoryFileSystem& fileSystem = FuzzFileSystem();
  int handle = -1;
  int error =
      fileSystem.Open(path.c_str(), KIVP_OPEN_WRITE | KIVP_OPEN_CREATE | KIVP_OPEN_TRUNCATE,
                      KIVP_SHARE_DENY_NONE, KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE, &handle);
  FUZZ_CHECK(error == 0, "cannot open " + path + ": " + std::strerror(error));
  if (size > 0) error = fileSystem.WriteAt(handle, data, size, 0);
  fileSystem.Close(handle);
  FUZZ_CHECK(error == 0, "cannot write " + path + ": " + std::strerror(error));
}

std::string ReadFile(const std::string& path) {
  return FuzzFileSystem().Contents(path).value_or(std::string());
}

using IdHolder = KIVOwned<KIVPPersistentId>;

IdHolder NewId(const std::string& idString) {
  IdHolder id(kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  KIVLocalEnvironment ev;
  FUZZ_CHECK(id->kivutSetIdString(ev, idString.c_str()) == 0, "bad driver id " + idString);
  return id;
}

std::string IdString(const char* managerClass, const char* groupName, int32_t offset) {
  return std::string(managerClass) + ":" + groupName + ":" + std::to_string(offset);
}

void ForgetGroup(const std::string& groupName) {
  if (groupName.empty() || groupName.size() >= KIVP_ID_BUFFER_SIZE - 16) return;
  IdHolder id = NewId("KIVPAscii:" + groupName + ":0");
  std::vector<KIVObject*> members;
  {
    KIVLocalEnvironment ev;
    KIVPFrameworkLock lock;
    KIVPIOGroup* group = kivpNameSpaceMgr->kivpFindGroupById(ev, id.get());
    if (group == nullptr) return;
    Iterator* iterator = group->kivpNewIterator(ev);
    while (KIVObject* member = group->kivpNextObjectInGroup(ev, iterator)) {
      members.push_back(member);
    }
    group->kivpFreeIterator(ev, iterator);
  }
  for (KIVObject* member : members) kivDestroyObject(member);
}

void ExpectThreadClean(KIVPPersistentStorageMgr* psm) {
  KIVLocalEnvironment ev;
  PSMThreadData* td = psm->kivpPSMGetThreadData(ev);
  FUZZ_CHECK(td != nullptr, "no thread record");
  FUZZ_CHECK(td->writeSet->otpCount() == 0, "objects left in the write set");
  FUZZ_CHECK(td->writtenSet->otpCount() == 0, "objects left in the written set");
  FUZZ_CHECK(td->readSet->otpCount() == 0, "ids left in the read set");
  FUZZ_CHECK(!td->storing && !td->restoring && !td->withoutChildren, "thread flags left set");
}

// Destroys every object the input brought into memory: the group's, those of the groups
// references reached, and any AllKinds left elsewhere.
void PutMemoryBack(const std::string& groupName) {
  std::set<std::string> groups = TakeReferencedGroups();
  groups.insert(groupName);
  while (!groups.empty()) {
    for (const std::string& group : groups) ForgetGroup(group);
    groups = TakeReferencedGroups();
  }
  DestroyAllKindsAlive();
}

// Group names that references in the seeds name: a FIFO and a directory, which a group
// medium must refuse at once (opening a FIFO would wait for a writer for ever).
constexpr char kFifoName[] = "fifo.pipe";
constexpr char kDirectoryName[] = "directory";

// The work directory and its special files; made again only when the FIFO is not the
// empty one made here (an input's store could have renamed a file over it), so that every
// input meets the same files.
void PrepareWorkDirectory(const std::string& directory) {
  MemoryFileSystem& fileSystem = FuzzFileSystem();
  std::string fifo = directory + "/" + kFifoName;
  struct stat status = {};
  if (fileSystem.PathStatus(fifo.c_str(), false, &status) != 0 || !S_ISFIFO(status.st_mode) ||
      status.st_size != 0) {
    fileSystem.AddDirectory(directory + "/" + kDirectoryName);
    fileSystem.AddSpecialFile(fifo, S_IFIFO);
  }
}

void ExpectOnlyDriverFiles(const std::string& directory) {
  static const std::set<std::string> allowed = {"text.grp", "binary.grp", kFifoName};
  std::string prefix = directory + "/";
  for (const std::string& path : FuzzFileSystem().FilePaths()) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = path.substr(prefix.size());
    if (name.find('/') != std::string::npos) continue;  // in a directory below
    FUZZ_CHECK(allowed.count(name) == 1, "file left behind: " + name);
  }
}

KIVPPersistentStorageMgr* Framework() {
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  FUZZ_CHECK(kivpInitPersistenceFW(&psm, &nsm) == 0 || psm != nullptr, "no framework");
  KIVLocalEnvironment ev;
  FUZZ_CHECK(DeclareAllKinds(ev) != nullptr, "AllKinds not declared");
  return psm;
}

struct GroupFileFormat {
  const char* managerClass;
  const char* groupName;
  const char* fileName;
  KIVClass* (*newClass)(long, long);
  bool text;
};

// Phase 1: the manager's own read paths, as the storage manager would call them; the
// group is read into shells. Returns the offsets the TOC lists (at most kMaxOffsets).
std::vector<int32_t> ReadWithManager(const GroupFileFormat& format) {
  std::vector<int32_t> offsets;
  KIVLocalEnvironment ev;
  auto* manager = kivCreateInstanceOf<KIVPAscii>(format.newClass(2, 1));
  FUZZ_CHECK(manager != nullptr, "no manager");
  manager->kivpNewMediaInterface(ev, format.groupName);
  if (!Clear(ev)) {
    int32_t toc = manager->kivpReadTOCOffset(ev);
    TOCMeta meta = {0, 0};
    if (!kivEnvHasException(ev)) manager->kivpReadTOCMeta(ev, toc, &meta);
    for (uint32_t i = 0; i < meta.objectCount && i < kMaxEntries && !kivEnvHasException(ev); ++i) {
      TOCEntry entry = {};
      manager->kivpReadTOCEntry(ev, manager->kivpCalcTOCEntryPos(ev, static_cast<int32_t>(i), toc),
                                &entry);
      if (kivEnvHasException(ev) || offsets.size() >= kMaxOffsets) continue;
      bool seen = false;
      for (int32_t offset : offsets) seen = seen || offset == entry.num;
      if (!seen) offsets.push_back(entry.num);
    }
    Clear(ev);
    std::vector<int32_t> probes = offsets;
    probes.push_back(0);
    for (int32_t offset : probes) {
      IdHolder id = NewId(IdString(format.managerClass, format.groupName, offset));
      manager->kivpObjectInGroup(ev, id.get());
      Clear(ev);
    }
    IdHolder first = NewId(
        IdString(format.managerClass, format.groupName, offsets.empty() ? 0 : offsets.front()));
    KIVPPersistentObject* shell = manager->kivpReadGroup(ev, first.get());
    if (!Clear(ev) && shell != nullptr) {
      FUZZ_CHECK(shell->kivpEquals(ev, first.get()), "kivpReadGroup answered another object");
    }
  }
  manager->kivpFreeMediaInterface(ev);
  kivDestroyObject(manager);
  return offsets;
}

// Phase 2: every listed object restored through the storage manager, each from a memory
// that holds nothing of the input. Returns the offset of the first AllKinds that came
// back whole.
std::optional<int32_t> RestoreAll(const GroupFileFormat& format, KIVPPersistentStorageMgr* psm,
                                  const std::vector<int32_t>& offsets) {
  std::optional<int32_t> chosen;
  KIVLocalEnvironment ev;
  for (int32_t offset : offsets) {
    PutMemoryBack(format.groupName);
    IdHolder id = NewId(IdString(format.managerClass, format.groupName, offset));
    bool exists = psm->kivpObjectExists(ev, id.get());
    bool existsRaised = Clear(ev);
    KIVPPersistentObject* object = psm->kivpRestoreObject(ev, id.get());
    bool failed = Clear(ev);
    ExpectThreadClean(psm);
    if (failed || object == nullptr) continue;
    FUZZ_CHECK(existsRaised || exists, "restored an object that kivpObjectExists denies");
    FUZZ_CHECK(object->kivpCheckState(ev, KIVP_STATE_STABLE), "a restored object is not stable");
    FUZZ_CHECK(kivpNameSpaceMgr->kivpFindPersistentObjectById(ev, id.get()) == object,
               "a restored object is not in the name space");
    if (dynamic_cast<AllKinds*>(object) != nullptr && !chosen) chosen = offset;
    Clear(ev);
  }
  PutMemoryBack(format.groupName);
  return chosen;
}

// Phase 3: an object that restores whole is restored again, stored back over the file
// and, once memory has forgotten it, must restore unchanged.
void StoreAndReadBack(const GroupFileFormat& format, KIVPPersistentStorageMgr* psm, int32_t offset,
                      const std::string& path) {
  KIVLocalEnvironment ev;
  IdHolder id = NewId(IdString(format.managerClass, format.groupName, offset));
  KIVPPersistentObject* object = psm->kivpRestoreObject(ev, id.get());
  std::string raised = Describe(ev);
  FUZZ_CHECK(!Clear(ev) && object != nullptr, "a second restore of the same file failed " + raised);
  auto* all = dynamic_cast<AllKinds*>(object);
  FUZZ_CHECK(all != nullptr, "a second restore made another class");
  std::string before = all->Digest(ev);
  object->kivpSetDirty(ev);
  psm->kivpStoreObject(ev, object);
  bool failed = Clear(ev);
  ExpectThreadClean(psm);
  if (failed) return;
  std::string error;
  bool parses = format.text ? ParseTextGroupFile(ReadFile(path), &error).has_value()
                            : ParseBinaryGroupFile(ReadFile(path), &error).has_value();
  FUZZ_CHECK(parses, "a stored group file does not parse: " + error);
  PutMemoryBack(format.groupName);
  KIVPPersistentObject* again = psm->kivpRestoreObject(ev, id.get());
  raised = Describe(ev);
  FUZZ_CHECK(!Clear(ev) && again != nullptr, "a stored object does not restore: " + raised);
  all = dynamic_cast<AllKinds*>(again);
  FUZZ_CHECK(all != nullptr, "a stored object restores as another class");
  std::string after = all->Digest(ev);
  FUZZ_CHECK(after == before, "a stored object restores changed:\n  " + before + "\n  " + after);
  ExpectThreadClean(psm);
}

// Phase 4: deleting one listed object; once deleted it exists no more.
void DeleteOne(const GroupFileFormat& format, KIVPPersistentStorageMgr* psm, int32_t offset) {
  KIVLocalEnvironment ev;
  IdHolder id = NewId(IdString(format.managerClass, format.groupName, offset));
  psm->kivpDeleteObject(ev, id.get());
  if (Clear(ev)) return;
  bool exists = psm->kivpObjectExists(ev, id.get());
  FUZZ_CHECK(Clear(ev) || !exists, "a deleted object still exists");
  FUZZ_CHECK(kivpNameSpaceMgr->kivpFindPersistentObjectById(ev, id.get()) == nullptr,
             "a deleted object is still in memory");
}

void FuzzGroupFile(const GroupFileFormat& format, const uint8_t* data, size_t size) {
  KIVPPersistentStorageMgr* psm = Framework();
  ScopedFileSystem inUse(&FuzzFileSystem());
  std::string directory = WorkDirectory();
  PrepareWorkDirectory(directory);
  std::string path = directory + "/" + format.fileName;
  WriteFile(path, data, size);

  // Each phase starts from a memory that holds nothing of the input: RestoreAll puts it
  // back before every restore and at its end.
  std::vector<int32_t> offsets = ReadWithManager(format);
  std::optional<int32_t> restored = RestoreAll(format, psm, offsets);
  if (restored) {
    StoreAndReadBack(format, psm, *restored, path);
    PutMemoryBack(format.groupName);
  }
  if (!offsets.empty()) DeleteOne(format, psm, restored ? *restored : offsets.front());
  PutMemoryBack(format.groupName);

  FUZZ_CHECK(AllKindsAlive() == 0, "AllKinds objects outlive their groups");
  ExpectThreadClean(psm);
  ExpectOnlyDriverFiles(directory);
}

// The id string's grammar, from its contract: class before the first colon (not empty),
// group between the first and the last colon, offset after the last colon.
struct IdParts {
  std::string managerClass;
  std::string group;
  int32_t offset = 0;
};

std::optional<IdParts> ParseIdModel(const std::string& text) {
  if (text.size() > 255) return std::nullopt;
  size_t first = text.find(':');
  size_t last = text.rfind(':');
  if (first == std::string::npos || first == last || first == 0) return std::nullopt;
  std::string offsetText = text.substr(last + 1);
  size_t at = 0;
  while (at < offsetText.size() && std::isspace(static_cast<unsigned char>(offsetText[at]))) ++at;
  bool negative = false;
  if (at < offsetText.size() && (offsetText[at] == '+' || offsetText[at] == '-')) {
    negative = offsetText[at] == '-';
    ++at;
  }
  int64_t value = 0;
  for (; at < offsetText.size() && std::isdigit(static_cast<unsigned char>(offsetText[at])); ++at) {
    value = value * 10 + (offsetText[at] - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  if (value == 0 && offsetText != "0") return std::nullopt;
  return IdParts{text.substr(0, first), text.substr(first + 1, last - first - 1),
                 static_cast<int32_t>(value)};
}

IdParts PartsOf(Environment* ev, KIVPPersistentId* id) {
  char buffer[KIVP_ID_BUFFER_SIZE];
  IdParts parts;
  parts.managerClass = id->kivpGetIOGroupMgrClassName(ev, buffer);
  parts.group = id->kivpGetIOGroupName(ev, buffer);
  parts.offset = id->kivpGetGroupOffset(ev);
  return parts;
}

bool SameParts(const IdParts& a, const IdParts& b) {
  return a.managerClass == b.managerClass && a.group == b.group && a.offset == b.offset;
}

// kivpExpandPidString's contract as a model: the first reference is replaced and the text
// scanned again from the start; no text on the way may pass 255 characters.
std::optional<std::string> ExpandModel(std::string text) {
  for (int references = 0;; ++references) {
    if (text.size() > 255) return std::nullopt;
    size_t open = text.find('"');
    if (open == std::string::npos) return text;
    if (references == 256) return std::nullopt;
    size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return std::nullopt;
    const char* value = std::getenv(text.substr(open + 1, close - open - 1).c_str());
    if (value == nullptr) return std::nullopt;
    text = text.substr(0, open) + value + text.substr(close + 1);
  }
}

std::string IdRecord(uint32_t value) {
  char record[64];
  std::snprintf(record, sizeof record, "%12u is the next available ID\r\n", value);
  return record;
}

}  // namespace

std::vector<FuzzSetting> FuzzSettings(const std::string& workDirectory) {
  std::string longValue(200, 'v');
  return {
      {"KIVP_FUZZ_DIR", workDirectory},
      {"KIVP_PERSIST", workDirectory + "/" + kPersistDirectory},
      {"KIVP_RETRY", "0"},
      {"KIVP_RETRYI", "-1"},
      {"KIVP_SYNC", "0"},
      {"KIVP_FUZZ_NAME", "group"},
      {"KIVP_FUZZ_EMPTY", ""},
      {"KIVP_FUZZ_LONG", longValue},
      {"KIVP_FUZZ_NESTED", "\"KIVP_FUZZ_NAME\"\\\"KIVP_FUZZ_NAME\""},
      {"KIVP_FUZZ_SELF", "x\"KIVP_FUZZ_SELF\""},
      {"KIVP_FUZZ_PING", "\"KIVP_FUZZ_PONG\""},
      {"KIVP_FUZZ_PONG", "\"KIVP_FUZZ_PING\""},
  };
}

void FuzzTextGroupFile(const uint8_t* data, size_t size) {
  static const GroupFileFormat format = {"KIVPAscii", kFuzzTextGroupName, "text.grp",
                                         &KIVPAsciiNewClass, true};
  FuzzGroupFile(format, data, size);
}

void FuzzBinaryGroupFile(const uint8_t* data, size_t size) {
  static const GroupFileFormat format = {"KIVPBinary", kFuzzBinaryGroupName, "binary.grp",
                                         &KIVPBinaryNewClass, false};
  FuzzGroupFile(format, data, size);
}

std::vector<LibraryRestore> RestoreFromGroupFile(bool text, const uint8_t* data, size_t size,
                                                 const std::vector<int32_t>& offsets) {
  const char* managerClass = text ? "KIVPAscii" : "KIVPBinary";
  const char* groupName = text ? kFuzzTextGroupName : kFuzzBinaryGroupName;
  KIVPPersistentStorageMgr* psm = Framework();
  ScopedFileSystem inUse(&FuzzFileSystem());
  std::string directory = WorkDirectory();
  PrepareWorkDirectory(directory);
  WriteFile(directory + "/" + (text ? "text.grp" : "binary.grp"), data, size);
  std::vector<LibraryRestore> results;
  KIVLocalEnvironment ev;
  for (int32_t offset : offsets) {
    PutMemoryBack(groupName);
    IdHolder id = NewId(IdString(managerClass, groupName, offset));
    KIVPPersistentObject* object = psm->kivpRestoreObject(ev, id.get());
    LibraryRestore result;
    result.offset = offset;
    result.restored = !kivEnvHasException(ev) && object != nullptr;
    if (const kivpException* raised = kivpPendingException(ev)) {
      result.category = raised->category;
      result.code = raised->code;
    }
    Clear(ev);
    ExpectThreadClean(psm);
    results.push_back(result);
  }
  PutMemoryBack(groupName);
  FUZZ_CHECK(AllKindsAlive() == 0, "AllKinds objects outlive their groups");
  return results;
}

void FuzzTypeCodeBuffer(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return;
  KIVLocalEnvironment ev;
  TypeCode read = nullptr;
  int ok = getTypeCodeFromBuf(ev, data, static_cast<int32_t>(size), &read);
  if (ok == 0) {
    FUZZ_CHECK(read == nullptr, "a refused buffer gave a type code");
    FUZZ_CHECK(!kivEnvHasException(ev), "a refused buffer raised " + Describe(ev));
    return;
  }
  KIVTypeCodeHolder held(read);
  FUZZ_CHECK(read != nullptr && !kivEnvHasException(ev), "an accepted buffer gave nothing");
  int32_t length = getTypeCodeBufSize(read, ev);
  FUZZ_CHECK(length == static_cast<int32_t>(size), "the buffer form changed its size");
  std::string again(size, '\0');
  FUZZ_CHECK(putTypeCodeInBuf(read, ev, again.data(), length) == length, "cannot write it back");
  FUZZ_CHECK(std::memcmp(again.data(), data, size) == 0, "the buffer form changed its bytes");
  TypeCode reread = nullptr;
  FUZZ_CHECK(getTypeCodeFromBuf(ev, again.data(), length, &reread) != 0, "cannot read it again");
  KIVTypeCodeHolder heldAgain(reread);
  FUZZ_CHECK(tcEqual(read, ev, reread), "the type code read again differs");
  // The questions the encoder/decoder asks of a type code must all have answers.
  tcAlignment(read, ev);
  tcValueSize(read, ev);
  int32_t count = tcParmCount(read, ev);
  for (int32_t i = 0; i < count; ++i) tcParameter(read, ev, i);
  FUZZ_CHECK(!kivEnvHasException(ev), "a read type code cannot be asked about: " + Describe(ev));
}

void FuzzIdString(const uint8_t* data, size_t size) {
  Framework();
  std::string text(reinterpret_cast<const char*>(data),
                   strnlen(reinterpret_cast<const char*>(data), size));
  static const char kBefore[] = "KIVPAscii:before:7";
  IdHolder id = NewId(kBefore);
  KIVLocalEnvironment ev;
  short result = id->kivutSetIdString(ev, text.c_str());
  std::optional<IdParts> model = ParseIdModel(text);
  char buffer[KIVP_ID_BUFFER_SIZE];
  if (result != 0) {
    FUZZ_CHECK(result == KIVP_ERR_BAD_ID_STRING &&
                   kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING),
               "a refused id string raised " + Describe(ev));
    FUZZ_CHECK(!model, "a well-formed id string was refused: " + text);
    Clear(ev);
    FUZZ_CHECK(std::string(id->kivutGetIdString(ev, buffer)) == kBefore,
               "a refused id string changed the identifier");
    return;
  }
  FUZZ_CHECK(!kivEnvHasException(ev), "an accepted id string raised " + Describe(ev));
  FUZZ_CHECK(model.has_value(), "a malformed id string was accepted: " + text);
  FUZZ_CHECK(SameParts(PartsOf(ev, id.get()), *model), "the parts differ from the grammar's");
  FUZZ_CHECK(std::string(id->kivutGetIdString(ev, buffer)) == text, "the id string changed");
  FUZZ_CHECK(id->kivutEqualsString(ev, text.c_str()), "the id string does not equal itself");
  std::string built = id->kivpBuildIdString(ev);
  IdHolder again = NewId(kBefore);
  FUZZ_CHECK(again->kivutSetIdString(ev, built.c_str()) == 0, "a built id string is refused");
  FUZZ_CHECK(SameParts(PartsOf(ev, again.get()), *model), "the built id string reads otherwise");
  FUZZ_CHECK(id->kivutHashId(ev) == again->kivutHashId(ev), "equal identifiers hash apart");
}

void FuzzExpandPidString(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data),
                   strnlen(reinterpret_cast<const char*>(data), size));
  int16_t result = -1;
  char* expanded = kivpExpandPidString(name.c_str(), &result);
  FUZZ_CHECK(expanded != nullptr, "no copy came back");
  std::string got = expanded;
  kivMemFree(expanded);
  std::optional<std::string> model = ExpandModel(name);
  if (result != 0) {
    FUZZ_CHECK(result == KIVP_ERR_BAD_ID_STRING, "the result is " + std::to_string(result));
    FUZZ_CHECK(!model, "a valid name failed to expand: " + name);
    return;
  }
  FUZZ_CHECK(model.has_value(), "an invalid name expanded: " + name);
  FUZZ_CHECK(got == *model, "expanded to '" + got + "', not '" + *model + "'");
}

void FuzzIdFile(const uint8_t* data, size_t size) {
  Framework();
  ScopedFileSystem inUse(&FuzzFileSystem());
  std::string directory = WorkDirectory() + "/" + kPersistDirectory;
  FuzzFileSystem().AddDirectory(directory);
  std::string path = directory + "/kivplast.id";
  WriteFile(path, data, size);
  std::string before(reinterpret_cast<const char*>(data), size);

  KIVLocalEnvironment ev;
  KIVOwned<KIVPIdAssigner> assigner(
      kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
  KIVPPersistentId* assigned = nullptr;
  assigner->kivpGetSystemAssignedId(ev, &assigned);
  IdHolder held(assigned);
  if (kivEnvHasException(ev)) {
    FUZZ_CHECK(kivpPendingException(ev) != nullptr &&
                   kivpPendingException(ev)->category == KIVP_SYSTEM_ERROR,
               "the assigner raised " + Describe(ev));
    FUZZ_CHECK(assigned == nullptr, "an identifier came with " + Describe(ev));
    return;
  }
  FUZZ_CHECK(assigned != nullptr, "no identifier");
  char buffer[KIVP_ID_BUFFER_SIZE];
  std::string group = assigned->kivpGetIOGroupName(ev, buffer);
  std::string prefix = directory + "\\p";
  FUZZ_CHECK(group.compare(0, prefix.size(), prefix) == 0, "group " + group);
  std::string digits = group.substr(prefix.size());
  FUZZ_CHECK(digits.size() >= 7 && digits.size() <= 8 &&
                 digits.find_first_not_of("0123456789abcdef") == std::string::npos,
             "group " + group);
  auto value = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  // What the file held, read as "%u" reads its first 38 bytes.
  std::string head = before.substr(0, 38);
  auto stored = static_cast<uint32_t>(std::strtoul(head.c_str(), nullptr, 10));
  FUZZ_CHECK(value == stored, "handed out " + digits + " for a file holding " + head);
  std::string expected = IdRecord(value + 1);
  if (before.size() > expected.size()) expected += before.substr(expected.size());
  FUZZ_CHECK(ReadFile(path) == expected, "the id file was not advanced in place");
}
