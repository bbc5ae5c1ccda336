// The text medium over a buffer in memory (media/memory_media.h).
#include "media/text_memory_media.h"

KIV_DEFINE_CLASS(KIVPTextMemoryMedia, KIVPAsciiMediaInterfaceNewClass(2, 1), nullptr)
