// The library's one exception and its error codes. A failing operation raises
// "::KIVPError::kivpException" in the caller's Environment with kivpRaiseException; its
// value is a kivpException record saying whether a system call failed (category 1, the
// system's error number) or which rule of the framework was broken (category 2, one of
// the codes below). Callers test for a pending exception after each call that matters.
#ifndef KIVP_ERRORS_H
#define KIVP_ERRORS_H

#include <cstddef>
#include <cstdint>

#include "kiv/environment.h"
#include "kiv/export.h"

// The exception's name, exactly as readers compare it.
extern KIV_EXPORT const char kivpExceptionName[];

// The exception's value. Allocated with kivMemAlloc when raised; owned by the Environment.
// In the same block the record is followed by the exception's message, zero-terminated
// (empty when none was given), so that the message goes when the exception goes.
struct kivpException {
  int32_t category;  // KIVP_SYSTEM_ERROR or KIVP_FRAMEWORK_ERROR
  int32_t code;      // the error number or the framework code
};

// Categories:
inline constexpr int32_t KIVP_SYSTEM_ERROR = 1;  // code: the system's error number (0: end of file)
inline constexpr int32_t KIVP_FRAMEWORK_ERROR = 2;  // code: one of the KIVP_ERR_ codes

// Framework codes (category 2).

// A group of that name is registered already.
inline constexpr int32_t KIVP_ERR_GROUP_ALREADY_REGISTERED = 10;
// The persistence directory (KIVP_PERSIST) does not exist.
inline constexpr int32_t KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING = 11;
// A store found the object's group empty.
inline constexpr int32_t KIVP_ERR_EMPTY_GROUP = 12;
// The group lists the id but reading it yields no object.
inline constexpr int32_t KIVP_ERR_OBJECT_NOT_READ = 13;
// The object is not a KIVPPersistentObject.
inline constexpr int32_t KIVP_ERR_NOT_PERSISTENT_OBJECT = 14;
// No class of the name a record holds.
inline constexpr int32_t KIVP_ERR_CLASS_NOT_FOUND = 15;
// The object has no record in its group file.
inline constexpr int32_t KIVP_ERR_OBJECT_HAS_NO_RECORD = 16;
// The object has no identifier (KIVP_STATE_UNDEFINED).
inline constexpr int32_t KIVP_ERR_OBJECT_UNDEFINED = 17;
// The failure result of kivpInitPersistenceFW; raised only by kivpStorageManager.
inline constexpr int32_t KIVP_ERR_MANAGER_NOT_CREATED = 18;
// A type kind that cannot be handled.
inline constexpr int32_t KIVP_ERR_UNSUPPORTED_TYPE = 19;
// A malformed id string, or a medium name whose expansion failed.
inline constexpr int32_t KIVP_ERR_BAD_ID_STRING = 20;
// A stored reference has an unknown tag.
inline constexpr int32_t KIVP_ERR_BAD_OBJECT_REFERENCE = 21;
// The object's encoder/decoder cannot be made.
inline constexpr int32_t KIVP_ERR_NO_ENCODER_DECODER = 22;
// The id's group file does not exist.
inline constexpr int32_t KIVP_ERR_GROUP_MISSING = 23;
// The group holds no live object at the id's offset.
inline constexpr int32_t KIVP_ERR_OBJECT_NOT_IN_GROUP = 24;
// A copy of a group has no target medium.
inline constexpr int32_t KIVP_ERR_NO_TARGET_MEDIUM = 25;
// KivpAddObjectToWriteSet outside a store.
inline constexpr int32_t KIVP_ERR_NOT_STORING = 26;
// The object is not a registered persistent pointer.
inline constexpr int32_t KIVP_ERR_POINTER_NOT_REGISTERED = 27;
// The file's header names another manager class.
inline constexpr int32_t KIVP_ERR_WRONG_GROUP_FILE = 28;
// No class of the id's manager class name.
inline constexpr int32_t KIVP_ERR_NO_GROUP_MANAGER = 29;
// KivpAddIdToReadSet outside a restore.
inline constexpr int32_t KIVP_ERR_NOT_RESTORING = 30;
// A stored member count or element kind differs from the type code.
inline constexpr int32_t KIVP_ERR_STORED_SHAPE_DIFFERS = 31;
// A stored attribute name is not an attribute of the class.
inline constexpr int32_t KIVP_ERR_NO_SUCH_ATTRIBUTE = 32;
// A stored type code cannot be rebuilt.
inline constexpr int32_t KIVP_ERR_BAD_STORED_TYPE_CODE = 33;
// The stored kind differs from the type code's.
inline constexpr int32_t KIVP_ERR_STORED_KIND_DIFFERS = 34;
// A stored count exceeds the declared bound.
inline constexpr int32_t KIVP_ERR_BOUND_EXCEEDED = 35;
// Null, void, Principal or an unknown kind.
inline constexpr int32_t KIVP_ERR_TYPE_NOT_STORABLE = 36;
// The repository has no interface for the object's class.
inline constexpr int32_t KIVP_ERR_NO_INTERFACE_DEFINITION = 37;
// The object cannot join its IO group (offset taken).
inline constexpr int32_t KIVP_ERR_GROUP_REFUSED_OBJECT = 38;
// The end marker of an object record was read: a normal end, cleared by its reader.
inline constexpr int32_t KIVP_ERR_END_OF_ATTRIBUTES = 44;
// A group file's header, table of contents or record cannot be read as written.
inline constexpr int32_t KIVP_ERR_DAMAGED_GROUP_FILE = 45;
// A store met an object that another process stored since this process read it, while this
// process changed it too (raised only when KIVP_CONFLICTS asks for it); nothing of the
// object's group was written.
inline constexpr int32_t KIVP_ERR_OBJECT_CHANGED_ELSEWHERE = 46;

// KIVP_CONFINE is set and a group's file lies in none of the directories it lists.
inline constexpr int32_t KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES = 47;
// The database server of a group cannot be reached: nothing answers where the setting
// points, no connection was had in time, or one was lost and could not be made again.
inline constexpr int32_t KIVP_ERR_SERVER_UNREACHABLE = 48;
// The database server refused the login (user, password or right to connect).
inline constexpr int32_t KIVP_ERR_LOGIN_REFUSED = 49;
// The database server has no database of the name the setting gives.
inline constexpr int32_t KIVP_ERR_NO_SUCH_DATABASE = 50;
// A setting cannot be read (its message names the part at fault, never its text).
inline constexpr int32_t KIVP_ERR_MALFORMED_SETTING = 51;

// Raises (category, code) in ev, replacing any pending exception, and returns category.
// Category 0 raises nothing and returns 0. Thread-safe: touches only ev. When the value
// record cannot be allocated the exception is still made pending, without a value;
// kivpPendingException then reads it as (1, ENOMEM).
KIV_EXPORT int32_t kivpRaiseException(Environment* ev, int32_t category, int32_t code);

// The longest message kept with an exception, its terminating zero included; a longer
// message is cut to fit.
inline constexpr size_t KIVP_EXCEPTION_MESSAGE_SIZE = 512;

// Raises (category, code) as kivpRaiseException does and keeps message (null: none) with
// it, cut to KIVP_EXCEPTION_MESSAGE_SIZE - 1 bytes. The message says where and why, for a
// person; category and code stay what callers test. Returns category.
KIV_EXPORT int32_t kivpRaiseExceptionMessage(Environment* ev, int32_t category, int32_t code,
                                             const char* message);

// The message kept with the library's exception pending in ev; the empty string when
// nothing is pending, another exception is, or it was raised without a message. Valid
// until the exception is cleared or replaced, which also ends the message.
KIV_EXPORT const char* kivpPendingMessage(Environment* ev);

// The value of the exception pending in ev when it is the library's exception, or null
// when nothing is pending or another exception is. The record stays owned by ev and is
// valid until the exception is cleared or replaced.
KIV_EXPORT const kivpException* kivpPendingException(Environment* ev);

// Whether the library's exception (category, code) is the one pending in ev.
KIV_EXPORT bool kivpExceptionPending(Environment* ev, int32_t category, int32_t code);

// Room enough for every text kivpErrorText writes.
inline constexpr size_t KIVP_ERROR_TEXT_SIZE = 256;

// Writes a short English text for (category, code) into buffer and returns buffer: the
// meaning of a framework code ("group already registered"), the system's text of an error
// number ("end of file" for 0), or "unknown framework error 99" and the like for a code
// the library does not know. At most size bytes are written, the terminating zero
// included; nothing is written when size is 0.
KIV_EXPORT char* kivpErrorText(int32_t category, int32_t code, char* buffer, size_t size);

#endif
