#include "kivp/media_interface_abstract.h"

// The most general medium has nothing to open or close; concrete media override both.

void KIVPMediaInterfaceAbstract::kivpOpen(Environment*) {}

void KIVPMediaInterfaceAbstract::kivpClose(Environment*) {}

KIV_DEFINE_CLASS(KIVPMediaInterfaceAbstract, KIVObjectNewClass(1, 4), nullptr)
