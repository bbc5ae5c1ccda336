// The binary medium over a buffer in memory (media/memory_media.h).
#include "media/binary_memory_media.h"

KIV_DEFINE_CLASS(KIVPBinaryMemoryMedia, KIVPBinaryFileMediaNewClass(2, 1), nullptr)
