// KIVPEncoderDecoderAbstract: decides which parts of a persistent object's state are
// written to a medium and in what order, and reads them back. The base does nothing.
#ifndef KIVP_ENCODER_DECODER_ABSTRACT_H
#define KIVP_ENCODER_DECODER_ABSTRACT_H

#include "kiv/class_records.h"
#include "kiv/environment.h"

class KIVPFileMediaAbstract;
class KIVPPersistentObject;

// The interface of encoder/decoders, which write and read an object's record.
class KIV_EXPORT KIVPEncoderDecoderAbstract : public KIVObject {
 public:
  // Writes object's state to media at its current position.
  virtual void kivpEDWrite(Environment* ev, KIVPFileMediaAbstract* media,
                           KIVPPersistentObject* object);
  // Reads back what kivpEDWrite wrote into the already created object.
  virtual void kivpEDRead(Environment* ev, KIVPFileMediaAbstract* media,
                          KIVPPersistentObject* object);
};

KIV_DECLARE_CLASS(KIVPEncoderDecoderAbstract)

#endif
