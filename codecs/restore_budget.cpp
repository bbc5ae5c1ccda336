// How much memory the values of one record may take while they are restored.
#include <algorithm>

#include "kivp/attr_encoder_decoder.h"
#include "kivp/file_media_abstract.h"
#include "kivp/persistent_object.h"

namespace {

// A record's values may take a floor that any record may use, plus a multiple of the
// bytes the record has left (no value form takes more than this per stored byte, except
// a union whose unselected members are larger), never more than a ceiling. When the
// record's extent is unknown the budget is fixed.
constexpr int64_t kBudgetFloor = int64_t{64} << 10;
constexpr int64_t kBudgetPerRecordByte = 16;
constexpr int64_t kBudgetCeiling = int64_t{1} << 30;
constexpr int64_t kBudgetUnknownExtent = int64_t{64} << 20;

}  // namespace

bool KIVPAttrEncoderDecoder::chargeAllocation(int64_t bytes) {
  if (bytes < 0 || bytes > allocationBudget_) return false;
  allocationBudget_ -= bytes;
  return true;
}

void KIVPAttrEncoderDecoder::startAllocationBudget(Environment* ev, KIVPPersistentObject* object) {
  int64_t left = kivpRecordBytesLeft(ev, object);
  allocationBudget_ =
      left < 0 ? kBudgetUnknownExtent
               : std::min(kBudgetCeiling,
                          kBudgetFloor + kBudgetPerRecordByte * std::min(left, kBudgetCeiling));
}

int64_t KIVPAttrEncoderDecoder::kivpRecordBytesLeft(Environment*, KIVPPersistentObject* object) {
  KIVLocalEnvironment local;
  int64_t left = -1;
  if (media_ == nullptr) return left;
  if (object != nullptr) {
    int64_t start = object->kivpGetMIOffset(local);
    int64_t length = object->kivpGetStoredLength(local);
    int64_t position = media_->kivpGetOffset(local);
    if (!kivEnvHasException(local) && start >= 0 && length > 0 && position >= start &&
        position <= start + length) {
      left = start + length - position;
    }
  }
  KIVLocalEnvironment quiet;
  int64_t remaining = media_->kivpRemainingBytes(quiet);
  if (!kivEnvHasException(quiet) && remaining >= 0) {
    left = left < 0 ? remaining : std::min(left, remaining);
  }
  return left;
}
