// kivp::Error, the one exception of the C++ face: every failure of a face operation
// throws it. category() and code() are the library's own pair (kivp/errors.h):
//   1  a system call failed; code is the error number (0: end of file)
//   2  a rule of the framework was broken; code is one of the KIVP_ERR_ codes
//   0  the object runtime refused a call, or the face refused a declaration; code 0
// what() is the context (the operation and what it worked on), then the text of the
// pair: "load KIVPAscii:/data/shop\p0000001:7: object not in group KIVP_ERR_OBJECT_NOT_IN_GROUP".
#ifndef KIVP_FACE_ERROR_HPP
#define KIVP_FACE_ERROR_HPP

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kiv/environment.h"
#include "kiv/export.h"

namespace kivp {

class KIV_EXPORT Error : public std::runtime_error {
 public:
  Error(int32_t category, int32_t code, const std::string& message);

  int32_t category() const noexcept { return category_; }
  int32_t code() const noexcept { return code_; }

 private:
  int32_t category_;
  int32_t code_;
};

namespace detail {

// An Environment for one face call: check() turns what is pending into an Error.
class KIV_EXPORT CallEnvironment {
 public:
  CallEnvironment() = default;
  CallEnvironment(const CallEnvironment&) = delete;
  CallEnvironment& operator=(const CallEnvironment&) = delete;
  ~CallEnvironment() { kivEnvClearException(&ev_); }

  operator Environment*() { return &ev_; }
  // Throws the pending exception as an Error whose message begins with context; does
  // nothing when none is pending.
  void check(std::string_view context);

 private:
  Environment ev_;
};

// Throws Error(category, code, "<context>: <text of the pair> (category, code)").
[[noreturn]] KIV_EXPORT void fail(int32_t category, int32_t code, std::string_view context);
// Throws Error(0, 0, "<context>: <why>"): a use of the face that it refuses.
[[noreturn]] KIV_EXPORT void refuse(std::string_view context, std::string_view why);
// Throws Error(category, code, cause) from a value's conversion inside a generated
// accessor, which adds the class, the field and the pair: cause says only what is wrong
// with the value ("a string holding a zero byte").
[[noreturn]] KIV_EXPORT void refuse_value(int32_t category, int32_t code, const std::string& cause);
// The readable name of a C++ type, given its mangled name (std::type_info::name()).
KIV_EXPORT std::string type_name(const char* mangled);

}  // namespace detail
}  // namespace kivp

#endif
