#include "codec_harness.h"

#include "kivp/persistent_object.h"

CodecHarness::CodecHarness(KIVClass* codecClass)
    : codec_(kivCreateInstanceOf<KIVPAttrEncoderDecoder>(codecClass)) {
  // A bare persistent object's class has no interface: the write stops at once with
  // KIVP_ERR_NO_INTERFACE_DEFINITION, but the media stays with the encoder/decoder until the next
  // record.
  KIVLocalEnvironment ev;
  auto* bare = kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1));
  codec_->kivpEDWrite(ev, media_.get(), bare);
  kivDestroyObject(bare);
  media_->clear();
}

CodecHarness::~CodecHarness() { kivDestroyObject(codec_); }

void CodecHarness::Write(Environment* ev, KIVPPersistentObject* object) {
  media_->clear();
  codec_->kivpEDWrite(ev, media_.get(), object);
}

void CodecHarness::Read(Environment* ev, KIVPPersistentObject* object) {
  media_->kivpSeekPosition(ev, 0);
  object->kivpSetMIOffset(ev, 0);
  object->kivpSetStoredLength(ev, static_cast<int32_t>(media_->primitives().size()));
  codec_->kivpEDRead(ev, media_.get(), object);
}
