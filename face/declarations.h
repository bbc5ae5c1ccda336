// What the face's declarations leave behind: the structs and classes declared with
// kivp::Struct and kivp::Class, their members and fields. Internal to face/.
#ifndef KIVP_FACE_DECLARATIONS_H
#define KIVP_FACE_DECLARATIONS_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "kiv/class.h"
#include "kivp/face/class.hpp"
#include "kivp/face/struct.hpp"

namespace kivp::detail {

struct StructMember {
  std::string name;
  const ValueCodec* codec;
  std::unique_ptr<MemberAccess> access;
  int32_t offset = 0;  // in the struct's in-memory form
};

// A declared struct: its members' values at their offsets of the struct's form.
class StructCodec final : public ValueCodec {
 public:
  // Takes members over once the struct's type code is made.
  StructCodec(const std::string& name, std::vector<StructMember>* members);
  void put(const void* value, void* memory) const override;
  void take(const void* memory, void* value) const override;
  void visit(const void* value, ReferenceSink& sink) const override;
  const std::vector<StructMember>& members() const { return members_; }
  std::size_t member_count() const { return members_.size(); }

 private:
  std::vector<StructMember> members_;
};

struct StructRecord {
  std::string name;
  std::vector<StructMember> members;  // moved into the codec when it is made
  bool ended = false;
  std::unique_ptr<StructCodec> codec;  // made on first use
};

// One field: the data of its generated accessors.
struct FieldBinding {
  std::string owner;  // the declaring class's name
  std::string name;
  const ValueCodec* codec;
  std::unique_ptr<FieldAccess> access;
  bool persistent;
};

struct ClassRecord {
  std::string name;
  KIVClass* cls = nullptr;
  KIVObject* (*construct)() = nullptr;  // a plain C++ object of the class
  bool (*holds)(KIVObject*) = nullptr;  // whether an object is of the class (or derived)
  std::vector<std::unique_ptr<FieldBinding>> fields;
  std::string tolerated;  // the attributes its records may hold beyond its fields
  // Brings an object read from an older version's record up to date.
  std::function<void(KIVObject*, int32_t)> upgrade;
  bool ended = false;
  std::string failure;  // why its registration failed, when it did
};

// Every declaration of the process. Made on first use and never destroyed, since the
// runtime's class tables point into it until the process ends.
struct Declarations {
  static Declarations& instance();

  std::mutex lock;  // guards the maps and the records' fields until they have ended
  std::unordered_map<std::type_index, std::unique_ptr<StructRecord>> structs;
  std::unordered_map<std::type_index, std::unique_ptr<ClassRecord>> classes;
  std::unordered_map<const KIVClass*, const ClassRecord*> byClass;
};

// The ended record of cls itself, or null when cls is no face class.
const ClassRecord* face_class(const KIVClass* cls);

}  // namespace kivp::detail

#endif
