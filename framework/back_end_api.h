// KIVP_BACK_END_API marks an internal declaration that the back ends' libraries
// (libkivp_postgres) are built on: exported from libkivp though no installed header
// declares it, so that a back end shares the core library's state (the framework mutex,
// the store's scope, the settings) instead of holding copies of its own. It makes no
// promise beyond the one release both libraries come from. A back end that uses an
// internal declaration without the mark fails to link (its library is linked with
// --no-undefined).
#ifndef KIVP_FRAMEWORK_BACK_END_API_H
#define KIVP_FRAMEWORK_BACK_END_API_H

#include "kiv/export.h"

#define KIVP_BACK_END_API KIV_EXPORT

#endif
