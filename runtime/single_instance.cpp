#include "kiv/single_instance.h"

#include <mutex>

KIVObject* KIVMSingleInstance::kivNewInstance() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (instance_ != nullptr) return instance_;
  // Published before kivInit, so that a request made while the instance initialises
  // yields the same instance instead of a second one.
  instance_ = kivConstructInstance();
  instance_->kivInit();
  return instance_;
}

void KIVMSingleInstance::kivInstanceDestroyed(KIVObject* instance) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (instance_ == instance) instance_ = nullptr;
}

KIV_DEFINE_CLASS(KIVMSingleInstance, KIVClassNewClass(1, 4), nullptr)
