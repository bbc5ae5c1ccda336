#include "kivp/encoder_decoder_abstract.h"

// The base writes and reads nothing; KIVPAttrEncoderDecoder and application classes
// override both.

void KIVPEncoderDecoderAbstract::kivpEDWrite(Environment*, KIVPFileMediaAbstract*,
                                             KIVPPersistentObject*) {}

void KIVPEncoderDecoderAbstract::kivpEDRead(Environment*, KIVPFileMediaAbstract*,
                                            KIVPPersistentObject*) {}

KIV_DEFINE_CLASS(KIVPEncoderDecoderAbstract, KIVObjectNewClass(1, 4), nullptr)
