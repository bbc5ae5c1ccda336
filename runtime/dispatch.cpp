#include "kiv/dispatch.h"

#include <new>
#include <string>

namespace {

// Calls binding with the arguments args (copied); false when it is empty or the call did
// not complete.
bool InvokeBinding(const KIVMethodBinding& binding, KIVObject* target, void* result, va_list args) {
  if (!binding) return false;
  va_list copy;
  va_copy(copy, args);
  bool completed = true;
  try {
    if (binding.invoker != nullptr) {
      binding.invoker(target, result, &copy);
    } else {
      binding.boundInvoker(binding.data, target, result, &copy);
    }
  } catch (...) {
    completed = false;  // nothing may leave the library; typed invokers raised already
  }
  va_end(copy);
  return completed;
}

}  // namespace

bool kivDispatchMethodV(KIVObject* target, void* result, kivId methodId, va_list args) {
  const char* name = kivIdString(methodId);
  KIVClass* cls = kivClassOf(target);
  if (name == nullptr || cls == nullptr) return false;
  return InvokeBinding(cls->kivFindBinding(name), target, result, args);
}

bool kivDispatchBinding(const KIVMethodBinding& binding, KIVObject* target, void* result, ...) {
  va_list args;
  va_start(args, result);
  bool called = InvokeBinding(binding, target, result, args);
  va_end(args);
  return called;
}

bool kivDispatchMethod(KIVObject* target, void* result, kivId methodId, ...) {
  va_list args;
  va_start(args, methodId);
  bool called = kivDispatchMethodV(target, result, methodId, args);
  va_end(args);
  return called;
}

namespace {

template <typename Add>
bool BindPrefixed(KIVClass* cls, const char* prefix, const char* attribute, Add add) {
  if (cls == nullptr || prefix == nullptr || attribute == nullptr) return false;
  try {
    add((std::string(prefix) + attribute).c_str());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool kivBindMethod(KIVClass* cls, const char* prefix, const char* attribute,
                   KIVMethodInvoker invoker) {
  return invoker != nullptr && BindPrefixed(cls, prefix, attribute, [&](const char* name) {
           cls->kivAddMethod(name, invoker);
         });
}

bool kivBindBoundMethod(KIVClass* cls, const char* prefix, const char* attribute,
                        KIVBoundMethodInvoker invoker, const void* data) {
  return invoker != nullptr && BindPrefixed(cls, prefix, attribute, [&](const char* name) {
           cls->kivAddBoundMethod(name, invoker, data);
         });
}
