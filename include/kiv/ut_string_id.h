// KIVUTStringId, an identifier whose identity is a string. The base keeps the string
// itself; subclasses (the persistent identifier) derive it from parts of their own.
#ifndef KIV_UT_STRING_ID_H
#define KIV_UT_STRING_ID_H

#include <string>

#include "kiv/ut_id.h"

// An identifier with a string form.
class KIV_EXPORT KIVUTStringId : public KIVUTId {
 public:
  // Sets the identifier from its string form. Returns 0 on success.
  virtual short kivutSetIdString(Environment* ev, const char* idString);
  // Copies the string form into buffer and returns buffer. The caller's buffer must hold
  // kivutGetIdStringLen() + 1 bytes.
  virtual char* kivutGetIdString(Environment* ev, char* buffer);
  // The length of the string form.
  virtual long kivutGetIdStringLen(Environment* ev);
  // Whether the string form equals s.
  virtual bool kivutEqualsString(Environment* ev, const char* s);
  // The string forms compared as unsigned bytes: the difference of the first pair that
  // differs (the terminating zero takes part).
  virtual long kivutCompareString(Environment* ev, const char* s);

  void kivutSetIdId(Environment* ev, KIVUTId* other) override;
  bool kivutEqualsId(Environment* ev, KIVUTId* other) override;
  long kivutCompareId(Environment* ev, KIVUTId* other) override;
  unsigned long kivutHashId(Environment* ev) override;

 private:
  std::string idString_;
};

KIV_DECLARE_CLASS(KIVUTStringId)

#endif
