// The exceptions that the runtime's own functions (type codes, the interface repository
// and dispatch by name) raise in the Environment. Each is raised with a null value; the
// caller tells them apart by name (kivEnvExceptionName).
#ifndef KIV_RUNTIME_EXCEPTIONS_H
#define KIV_RUNTIME_EXCEPTIONS_H

#include "kiv/environment.h"
#include "kiv/export.h"

// System exception: an argument is null, out of range or contradicts another one.
inline constexpr const char KIV_EX_BAD_PARAM[] = "::KIV::BAD_PARAM";
// System exception: memory ran out.
inline constexpr const char KIV_EX_NO_MEMORY[] = "::KIV::NO_MEMORY";
// System exception: an accessor was dispatched on an object that is not of its class.
inline constexpr const char KIV_EX_BAD_OPERATION[] = "::KIV::BAD_OPERATION";
// System exception: a dispatched method ended with a C++ exception.
inline constexpr const char KIV_EX_UNKNOWN[] = "::KIV::UNKNOWN";
// User exception of TypeCode: the operation does not apply to the type code's kind.
inline constexpr const char KIV_EX_TYPECODE_BAD_KIND[] = "::TypeCode::BadKind";
// User exception of TypeCode: a parameter index past the type code's parameters.
inline constexpr const char KIV_EX_TYPECODE_BOUNDS[] = "::TypeCode::Bounds";

// Raises the named exception with a null value (kind KIV_SYSTEM_EXCEPTION or
// KIV_USER_EXCEPTION), replacing any pending one. A null Environment is ignored.
KIV_EXPORT void kivRaiseRuntimeException(Environment* ev, int kind, const char* name);

#endif
