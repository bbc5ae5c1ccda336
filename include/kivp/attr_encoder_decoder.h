// KIVPAttrEncoderDecoder, the default encoder/decoder: it writes an object's persistent
// attributes, found in the interface repository, each as its name followed by its value
// encoded by type code, and ends the record with "$_EOA_$".
#ifndef KIVP_ATTR_ENCODER_DECODER_H
#define KIVP_ATTR_ENCODER_DECODER_H

#include "kivp/encoder_decoder_abstract.h"

class KIV_EXPORT KIVPAttrEncoderDecoder : public KIVPEncoderDecoderAbstract {
 public:
  void kivpEDWrite(Environment* ev, KIVPFileMediaAbstract* media,
                   KIVPPersistentObject* object) override;
  void kivpEDRead(Environment* ev, KIVPFileMediaAbstract* media,
                  KIVPPersistentObject* object) override;

  void kivInit() override;
};

KIV_DECLARE_CLASS(KIVPAttrEncoderDecoder)

#endif
