// Internal: the value encoding's operations by type-code kind. One row per kind says the
// kind's in-memory size and how a value of it is sized, stored, restored and released;
// the five aggregate kinds (struct, union, sequence, array, any) have one function of each
// (codecs/value_kinds.cpp). The encoder/decoder's virtual entry points (kivpAttributeSize,
// kivpStoreBuffer, kivpRestoreBuffer) do what every kind shares and then follow the row;
// nested values go back through those entry points, so a subclass's override applies at
// every level.
#ifndef KIVP_CODECS_VALUE_KINDS_H
#define KIVP_CODECS_VALUE_KINDS_H

#include <cstdint>

#include "kivp/attr_encoder_decoder.h"

struct KIVPAttrEncoderDecoder::ValueKinds {
  using Codec = KIVPAttrEncoderDecoder;
  // The size of a value of an aggregate type laid out from offset size on: size plus the
  // value's extent, padded. A result that does not fit 32 bits raises KIVP_ERR_UNSUPPORTED_TYPE.
  using SizeOperation = int64_t (*)(Codec* codec, Environment* ev, TypeCode type, int32_t size);
  // Writes the data that follows the kind, from the value at `at`.
  using StoreOperation = void (*)(Codec* codec, Environment* ev, TypeCode type, const char* at,
                                  KIVPPersistentObject* object);
  // Reads the data that follows the kind into the value at `at`.
  using RestoreOperation = void (*)(Codec* codec, Environment* ev, TypeCode type, char* at,
                                    KIVPPersistentObject* object);
  // What a release does with the object references in a value: leaves them (a value handed
  // on, whose references are the receiver's), or ends the objects that reading it made anew
  // (a restored value thrown away, their only owner).
  enum class References { kLeft, kMadeAnewEnded };
  // Releases what the value at `at` owns and clears it; depth counts the nesting.
  using ReleaseOperation = void (*)(Environment* ev, TypeCode type, char* at, int32_t depth,
                                    References references);

  struct Operations {
    int32_t plainSize;         // the in-memory size; -1 when size computes it
    SizeOperation size;        // aggregates only
    StoreOperation store;      // null: the kind is not storable, KIVP_ERR_TYPE_NOT_STORABLE
    RestoreOperation restore;  // null: the kind cannot be restored, KIVP_ERR_UNSUPPORTED_TYPE
    ReleaseOperation release;  // null: a value of the kind owns nothing
  };

  // The row of kind, or null for a kind the encoding does not know.
  static const Operations* Of(int32_t kind);

  // Releases what a restored value of type at `at` owns, at every level.
  static void Release(Environment* ev, TypeCode type, char* at, int32_t depth,
                      References references);
  // Releases a restored value that no setter takes, with the objects its references made
  // anew.
  static void Discard(TypeCode type, void* at);

  // What the operations use of the encoder/decoder's own state.
  static KIVPFileMediaAbstract* Media(Codec* codec) { return codec->media_; }
  static bool ChargeAllocation(Codec* codec, int64_t bytes) {
    return codec->chargeAllocation(bytes);
  }
};

#endif
