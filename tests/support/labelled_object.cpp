#include "labelled_object.h"

#include "kiv/print.h"

void LabelledObject::kivDumpSelfInt(long level) {
  kivPrint("%s at level %ld\n", label.c_str(), level);
}

KIV_DEFINE_CLASS(LabelledObject, KIVObjectNewClass(1, 4), nullptr)

LabelledObject* NewLabelledObject(const std::string& label) {
  auto* object = kivCreateInstanceOf<LabelledObject>(LabelledObjectNewClass(2, 1));
  if (object != nullptr) object->label = label;
  return object;
}
