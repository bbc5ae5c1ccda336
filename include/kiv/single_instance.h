// KIVMSingleInstance, the metaclass whose classes hand out one instance for every
// request. The instance is made on the first request; destroying it lets the next
// request make a new one.
#ifndef KIV_SINGLE_INSTANCE_H
#define KIV_SINGLE_INSTANCE_H

#include <mutex>

#include "kiv/class.h"
#include "kiv/class_records.h"

// The metaclass of classes that have one instance.
class KIV_EXPORT KIVMSingleInstance : public KIVClass {
 public:
  KIVObject* kivNewInstance() override;
  void kivInstanceDestroyed(KIVObject* instance) override;

 private:
  std::recursive_mutex lock_;  // guards instance_; held while the instance is made
  KIVObject* instance_ = nullptr;
};

KIV_DECLARE_CLASS(KIVMSingleInstance)

#endif
