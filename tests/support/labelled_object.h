// LabelledObject, a plain runtime object for tests that file objects in collections: it
// carries a label and dumps as "<label> at level <level>\n".
#ifndef KIVP_TESTS_SUPPORT_LABELLED_OBJECT_H
#define KIVP_TESTS_SUPPORT_LABELLED_OBJECT_H

#include <string>

#include "kiv/class_records.h"
#include "kiv/object.h"

class LabelledObject : public KIVObject {
 public:
  void kivDumpSelfInt(long level) override;

  std::string label;
};

KIV_DECLARE_CLASS(LabelledObject)

// A new instance with the label given; destroy it with kivDestroyObject.
LabelledObject* NewLabelledObject(const std::string& label);

#endif
