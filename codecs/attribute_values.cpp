// Sizes, padding and the value encoding by type code: kivpAttributeSize, kivpPadSize,
// kivpStoreBuffer and kivpRestoreBuffer. Each does what every kind shares and then follows
// the kind's row (codecs/value_kinds.cpp).
#include <limits>
#include <string>

#include "codecs/value_kinds.h"
#include "codecs/value_layout.h"
#include "framework/error_messages.h"
#include "framework/raise.h"
#include "kiv/runtime_exceptions.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/errors.h"
#include "kivp/file_media_abstract.h"
#include "kivp/persistent_object.h"

using kivp_values::Pending;

namespace {

// Counts one level of nesting for the life of a scope.
class NestingLevel {
 public:
  // Counting in a constructor and destructor keeps the depth right on the many early returns of
  // the store and restore methods.
  explicit NestingLevel(int32_t* depth) : depth_(depth) { ++*depth_; }
  // A copy would count down twice for one count up.
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
  ~NestingLevel() { --*depth_; }

 private:
  int32_t* depth_;
};

}  // namespace

// Rounds *size up to the next multiple of the alignment and returns the same number. With
// alignment 4, a size of 5 leaves remainder 1, so 3 is added and the result is 8. On an error
// *size keeps its old value.
int32_t KIVPAttrEncoderDecoder::kivpPadSize(Environment* ev, TypeCode type, int32_t* size) {
  uint16_t alignment = tcAlignment(type, ev);
  if (Pending(ev) || alignment <= 1) return *size;
  // The sum is made in 64 bits so that rounding up a size near the 32-bit limit can be detected
  // instead of wrapping.
  int64_t padded = *size;
  if (padded % alignment != 0) padded += alignment - padded % alignment;
  if (padded > std::numeric_limits<int32_t>::max()) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return *size;
  }
  *size = static_cast<int32_t>(padded);
  return *size;
}

// Adds the size of one value to *size, so a caller can run through members with one variable. A
// scalar is added without padding: a long after 1 byte gives 5. On any failure *size is left as it
// was.
int32_t KIVPAttrEncoderDecoder::kivpAttributeSize(Environment* ev, TypeCode type, int32_t* size) {
  int32_t kind = tcKind(type, ev);
  if (Pending(ev)) return *size;
  const ValueKinds::Operations* row = ValueKinds::Of(kind);
  if (row == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return *size;
  }
  // A plainSize of zero or more is the fixed size of the kind. A negative one means the size
  // depends on the type code; the row's function then gets the starting size and returns the new
  // total, not an increment.
  int64_t result =
      row->plainSize >= 0 ? int64_t{*size} + row->plainSize : row->size(this, ev, type, *size);
  if (Pending(ev)) return *size;
  if (result > std::numeric_limits<int32_t>::max()) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return *size;
  }
  *size = static_cast<int32_t>(result);
  return *size;
}

// Writes the kind, then lets the row write the value. The row gets this codec, so that nested
// values can come back through this method, each one level deeper. A refusal after the kind leaves
// that kind in the media.
void KIVPAttrEncoderDecoder::kivpStoreBuffer(Environment* ev, TypeCode type, const void* buffer,
                                             KIVPPersistentObject* object) {
  // Counted before the first return, so the outermost value has level 1.
  NestingLevel level(&nesting_);
  if (media_ == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  int32_t kind = tcKind(type, ev);
  if (Pending(ev)) return;
  media_->kivpWriteLong(ev, kind);
  if (Pending(ev)) return;
  const ValueKinds::Operations* row = ValueKinds::Of(kind);
  // Null, void, Principal and kinds this encoding does not know are refused after their
  // kind, as is a value with no storage.
  if (buffer == nullptr || nesting_ > KIVP_MAX_VALUE_NESTING || row == nullptr ||
      row->store == nullptr) {
    // The message tests its reasons in a fixed order: depth, then missing storage, then the kind
    // itself.
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_TYPE_NOT_STORABLE,
        (nesting_ > KIVP_MAX_VALUE_NESTING ? "value nested more than " +
                                                 std::to_string(KIVP_MAX_VALUE_NESTING) + " deep"
         : buffer == nullptr ? std::string("value of kind ") + std::to_string(kind) +
                                   " has no storage"
                             : "kind " + std::to_string(kind) + " cannot be stored")
            .c_str());
    return;
  }
  row->store(this, ev, type, static_cast<const char*>(buffer), object);
}

// Mirrors kivpStoreBuffer: the stored kind must equal the kind of the declared type before the row
// reads anything into the buffer.
void KIVPAttrEncoderDecoder::kivpRestoreBuffer(Environment* ev, TypeCode type, void* buffer,
                                               KIVPPersistentObject* object) {
  NestingLevel level(&nesting_);
  if (media_ == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  // The budget limits how much memory the data read may claim. It starts at the outermost value,
  // so nested values share it, and it is not restarted for single values while a record is being
  // read.
  if (nesting_ == 1 && !readingRecord_) startAllocationBudget(ev, object);
  int32_t kind = tcKind(type, ev);
  if (Pending(ev)) return;
  int32_t storedKind = 0;
  media_->kivpReadLong(ev, &storedKind);
  // The pending test comes first because a failed read leaves storedKind without a stored value.
  if (!Pending(ev) && storedKind != kind) {
    // The kind just read takes four bytes, so subtracting 4 makes the message point at its start.
    kivpRaiseFrameworkError(ev, KIVP_ERR_STORED_KIND_DIFFERS,
                            kivpAtByte("stored kind " + std::to_string(storedKind) +
                                           " differs from the declared kind " +
                                           std::to_string(kind),
                                       media_->kivpGetOffset(ev) - 4)
                                .c_str());
  }
  if (Pending(ev)) return;
  // Depth can come from the data, since an any names the type of its own content. This bound ends
  // the recursion.
  if (nesting_ > KIVP_MAX_VALUE_NESTING) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                            ("value nested more than " + std::to_string(KIVP_MAX_VALUE_NESTING) +
                             " deep")
                                .c_str());
    return;
  }
  // A null buffer is the caller's mistake and not damage in the data, so it raises a runtime
  // exception instead of a framework error.
  if (buffer == nullptr) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    return;
  }
  const ValueKinds::Operations* row = ValueKinds::Of(kind);
  if (row == nullptr || row->restore == nullptr) {  // null, void, Principal, unknown kinds
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE,
                            ("kind " + std::to_string(kind) + " cannot be restored").c_str());
    return;
  }
  row->restore(this, ev, type, static_cast<char*>(buffer), object);
}
