// Internal: KIVPTextMemoryMedia, the text medium over a buffer in memory instead of a file:
// KIVPAsciiMediaInterface's encodings, so the same bytes it writes into a text group file.
// A text group file's store encodes its records with it before it writes them. It is for
// encoding: the text medium reads numbers and strings from its file's stream, so they
// are read from the file, not from this buffer; bytes and characters are read from the
// buffer. Opening, the end of the buffer, and lines are as for KIVPBinaryMemoryMedia.
#ifndef KIVP_MEDIA_TEXT_MEMORY_MEDIA_H
#define KIVP_MEDIA_TEXT_MEMORY_MEDIA_H

#include "framework/back_end_api.h"
#include "kivp/text_file_media.h"
#include "media/memory_media.h"

class KIVP_BACK_END_API KIVPTextMemoryMedia : public KIVPMemoryMediaOf<KIVPAsciiMediaInterface> {};

KIV_DECLARE_CLASS(KIVPTextMemoryMedia)

#endif
