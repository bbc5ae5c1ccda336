// A harness for tests of the attribute encoder/decoder: an encoder/decoder (of a class
// given, KIVPAttrEncoderDecoder by default) attached to a MemoryFileMedia, with the calls
// a group manager makes around a record.
#ifndef KIVP_TESTS_SUPPORT_CODEC_HARNESS_H
#define KIVP_TESTS_SUPPORT_CODEC_HARNESS_H

#include <vector>

#include "kiv/class.h"
#include "kiv/environment.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/persistent_object.h"
#include "memory_file_media.h"

class CodecHarness {
 public:
  // The media is attached at once, so that value methods (kivpStoreBuffer, ...) may be
  // called directly; it is then empty.
  explicit CodecHarness(KIVClass* codecClass = KIVPAttrEncoderDecoderNewClass(2, 1));
  CodecHarness(const CodecHarness&) = delete;
  CodecHarness& operator=(const CodecHarness&) = delete;
  ~CodecHarness();

  KIVPAttrEncoderDecoder* codec() const { return codec_; }
  MemoryFileMedia* media() const { return media_.get(); }
  const std::vector<Primitive>& written() const { return media_->primitives(); }

  // Empties the media and writes object's record into it.
  void Write(Environment* ev, KIVPPersistentObject* object);
  // Reads the media from its start into object, with the record's extent noted on the
  // object first, as a group manager notes it.
  void Read(Environment* ev, KIVPPersistentObject* object);
  // Replaces the media's contents and goes to its start.
  void Load(std::vector<Primitive> primitives) { media_->load(std::move(primitives)); }

 private:
  ScopedMemoryMedia media_;
  KIVPAttrEncoderDecoder* codec_;
};

// A new instance of cls as T (the class's C++ type); destroy it with kivDestroyObject.
template <typename T>
T* NewObjectOf(KIVClass* cls) {
  return kivCreateInstanceOf<T>(cls);
}

#endif
