/*
 * Snapshots the settings, file system and clock when an operation is built, and lets a link answer
 * with the operation handed to it or, failing that, one it makes at first use.
 */
#include "framework/operation.h"

#include <memory>

#include "framework/framework_services.h"
#include "framework/settings.h"
#include "kivp/operation_link.h"

KIVPOperationSettings KIVPOperationSettings::Read() {
  KIVPOperationSettings settings;
  settings.sync = kivpSyncEnabled();
  settings.openRetries = kivpOpenRetries();
  settings.openRetryPauseSeconds = kivpOpenRetryPauseSeconds();
  settings.openWaitLimit = kivpOpenWaitLimit();
  settings.compactionFraction = kivpCompactionFraction();
  settings.conflictsRefused = kivpConflictsRefused();
  return settings;
}

KIVPOperation::KIVPOperation() : KIVPOperation(kivpFileSystem(), kivpClock()) {}

KIVPOperation::KIVPOperation(KIVPFileSystem* fileSystem, KIVPClock* clock)
    : settings_(KIVPOperationSettings::Read()), fileSystem_(fileSystem), clock_(clock) {}

KIVPOperation* KIVPOperationLink::Get() {
  if (operation_ != nullptr) return operation_;
  // Made once and kept: later calls return the same operation with the settings read here, though
  // an operation handed over afterwards still takes precedence.
  if (own_ == nullptr) {
    own_ = std::make_shared<KIVPOperation>();
    kivpFrameworkStart();
    own_->SetNameSpace(kivpFrameworkNameSpace());
    own_->SetReferences(kivpFrameworkReferences());
  }
  return own_.get();
}
