// M_KIVPPersistentObject, the metaclass of KIVPPersistentObject and of every persistent
// subclass. Each class object carries its own class-level encoder/decoder name, which a
// subclass's class object does not inherit.
#ifndef KIVP_M_PERSISTENT_OBJECT_H
#define KIVP_M_PERSISTENT_OBJECT_H

#include <optional>
#include <string>

#include "kiv/class.h"
#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kivp/thread_annotations.h"

// The metaclass of persistent classes: holds a class-level encoder/decoder name.
class KIV_EXPORT M_KIVPPersistentObject : public KIVClass {
 public:
  // Stores a copy of name as this class object's class-level encoder/decoder name.
  virtual void kivpSetClassLevelEncoderDecoderName(Environment* ev, const char* name);
  // The class-level name, or null; owned by the class object.
  virtual const char* kivpGetClassLevelEncoderDecoderName(Environment* ev);

  // Makes sure the name space manager's class exists.
  void kivInit() override;

 private:
  std::optional<std::string> classLevelName_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX;
};

KIV_DECLARE_CLASS(M_KIVPPersistentObject)

#endif
