// otpContainer, the base of the collections: something that can count its entries.
#ifndef KIV_OTP_CONTAINER_H
#define KIV_OTP_CONTAINER_H

#include "kiv/class_records.h"
#include "kiv/object.h"

// A collection that can count its entries.
class KIV_EXPORT otpContainer : public KIVObject {
 public:
  // The number of entries (0 when empty).
  virtual long otpCount();
};

KIV_DECLARE_CLASS(otpContainer)

#endif
