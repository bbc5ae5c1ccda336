#include "kiv/dispatch.h"

#include <new>
#include <string>

bool kivDispatchMethodV(KIVObject* target, void* result, kivId methodId, va_list args) {
  const char* name = kivIdString(methodId);
  KIVClass* cls = kivClassOf(target);
  if (name == nullptr || cls == nullptr) return false;
  KIVMethodInvoker invoker = nullptr;
  try {
    invoker = cls->kivFindMethod(name);
  } catch (const std::bad_alloc&) {  // the look-up makes a std::string of the name
    return false;
  }
  if (invoker == nullptr) return false;
  va_list copy;
  va_copy(copy, args);
  bool completed = true;
  try {
    invoker(target, result, &copy);
  } catch (...) {
    completed = false;  // nothing may leave the library; typed invokers raised already
  }
  va_end(copy);
  return completed;
}

bool kivDispatchMethod(KIVObject* target, void* result, kivId methodId, ...) {
  va_list args;
  va_start(args, methodId);
  bool called = kivDispatchMethodV(target, result, methodId, args);
  va_end(args);
  return called;
}

bool kivBindMethod(KIVClass* cls, const char* prefix, const char* attribute,
                   KIVMethodInvoker invoker) {
  if (cls == nullptr || prefix == nullptr || attribute == nullptr || invoker == nullptr) {
    return false;
  }
  try {
    cls->kivAddMethod((std::string(prefix) + attribute).c_str(), invoker);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
