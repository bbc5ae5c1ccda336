// Internal: the context of one outermost operation (a store, a restore, an existence test,
// a deletion), made by the storage manager when the operation begins and handed down to the
// group managers it makes, and by them to their media. It holds what the operation reads
// once and then keeps: the settings, the file system and the clock in use at its start, and
// the storage manager's name space and reference sink.
//
// One operation belongs to the thread that runs it: nothing in it is shared with another
// thread, and nothing here needs a lock. A group manager or medium used with none handed to
// it (a tool, a test) makes one of its own at its first use.
#ifndef KIVP_FRAMEWORK_OPERATION_H
#define KIVP_FRAMEWORK_OPERATION_H

#include <chrono>
#include <cstdint>

#include "framework/back_end_api.h"
#include "framework/clock.h"
#include "framework/file_system.h"

class KIVPKeptCopies;
class KIVPNameSpaceMgr;
class KIVPReferenceSink;
class KIVPStoreScope;

// The settings one operation works with, read from the environment once, at its start
// (framework/settings.h says what each means).
struct KIVPOperationSettings {
  bool sync = true;                           // KIVP_SYNC
  int64_t openRetries = 0;                    // KIVP_RETRY
  int64_t openRetryPauseSeconds = 0;          // KIVP_RETRYI + 1
  std::chrono::milliseconds openWaitLimit{};  // the whole wait for a held file
  double compactionFraction = 0;              // KIVP_COMPACT
  bool conflictsRefused = false;              // KIVP_CONFLICTS

  KIVP_BACK_END_API static KIVPOperationSettings Read();
};

class KIVPOperation {
 public:
  // Reads the settings and takes the file system and the clock in use now.
  KIVP_BACK_END_API KIVPOperation();
  // Reads the settings and works on fileSystem with clock.
  KIVPOperation(KIVPFileSystem* fileSystem, KIVPClock* clock);
  KIVPOperation(const KIVPOperation&) = delete;
  KIVPOperation& operator=(const KIVPOperation&) = delete;

  const KIVPOperationSettings& Settings() const { return settings_; }
  KIVPFileSystem* FileSystem() const { return fileSystem_; }
  KIVPClock* Clock() const { return clock_; }

  // The name space the objects of the operation are filed in, or null when the operation
  // was not made by the storage manager.
  KIVPNameSpaceMgr* NameSpace() const { return nameSpace_; }
  void SetNameSpace(KIVPNameSpaceMgr* nameSpace) { nameSpace_ = nameSpace; }
  // Where a medium hands an object reference it writes or reads
  // (media/object_references.h), or null when the operation was not made by the storage
  // manager.
  KIVPReferenceSink* References() const { return references_; }
  void SetReferences(KIVPReferenceSink* references) { references_ = references; }
  // The copies of group files the operation keeps (media/kept_file_copies.h), or null when
  // it keeps none.
  KIVPKeptCopies* KeptCopies() const { return keptCopies_; }
  void SetKeptCopies(KIVPKeptCopies* copies) { keptCopies_ = copies; }
  // Whether an open waits for a file that another opener holds (KIVP_RETRY, KIVP_RETRYI),
  // or is refused at once (KIVPOpenWithoutWaiting, framework/file_open.h).
  bool WaitsForHolders() const { return waitsForHolders_; }
  void SetWaitsForHolders(bool waits) { waitsForHolders_ = waits; }
  // The scope of the outermost store of the operation (framework/store_scope.h), or null.
  KIVPStoreScope* StoreScope() const { return storeScope_; }
  void SetStoreScope(KIVPStoreScope* scope) { storeScope_ = scope; }

 private:
  const KIVPOperationSettings settings_;
  KIVPFileSystem* const fileSystem_;
  KIVPClock* const clock_;
  KIVPNameSpaceMgr* nameSpace_ = nullptr;
  KIVPReferenceSink* references_ = nullptr;
  KIVPStoreScope* storeScope_ = nullptr;
  KIVPKeptCopies* keptCopies_ = nullptr;
  bool waitsForHolders_ = true;
};

#endif
