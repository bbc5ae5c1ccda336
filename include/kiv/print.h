// The runtime's formatted output, used by dumps and reports. Output goes to standard
// output unless a sink is installed (tests install one to read what was printed).
#ifndef KIV_PRINT_H
#define KIV_PRINT_H

#include <cstddef>

#include "kiv/export.h"

// printf-style output on the runtime's output.
KIV_EXPORT void kivPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the indentation of a nesting level: two blanks per level (nothing for level 0
// or below).
KIV_EXPORT void kivPrintIndent(long level);

// Receives every piece of output. context is passed back unchanged.
using KIVPrintSink = void (*)(void* context, const char* text, size_t length);
// Installs a sink (null restores standard output). Guarded by an internal lock.
KIV_EXPORT void kivSetPrintSink(KIVPrintSink sink, void* context);

#endif
