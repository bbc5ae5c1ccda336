// Thread numbers: small integers handed out on a thread's first call and handed back
// when the thread ends, the smallest free number first. Two live threads never share a
// number. Numbers 0 to 256 serve the first 257 threads alive at once; there is no upper
// limit beyond that, so users that keep a table per thread number must let it grow.
#ifndef KIV_THREAD_H
#define KIV_THREAD_H

#include "kiv/export.h"

// The calling thread's number.
KIV_EXPORT long kivCurrentThreadId();

#endif
