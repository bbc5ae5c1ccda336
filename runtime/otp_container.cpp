/*
 * Answers a count of zero and defines the runtime class.
 */
#include "kiv/otp_container.h"

long otpContainer::otpCount() { return 0; }

KIV_DEFINE_CLASS(otpContainer, KIVObjectNewClass(1, 4), nullptr)
