// Face classes: the runtime class, the generated accessors and the interface.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "face/declarations.h"
#include "framework/record_upgrades.h"
#include "framework/relative_references.h"
#include "kiv/dispatch.h"
#include "kiv/interface_registration.h"
#include "kiv/owned.h"
#include "kiv/repository.h"
#include "kiv/runtime_exceptions.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/errors.h"
#include "kivp/persistent_object.h"

namespace kivp::detail {

namespace {

// Runs an accessor's (or an upgrade's) work, turning what it throws into the Environment's
// exception, its message beginning with describe() (the class and the field) and then the
// cause.
template <typename Work, typename Describe>
void Guarded(Environment* ev, Work work, Describe describe) {
  try {
    work();
  } catch (const Error& error) {
    // An Error of category 0 does not go through kivpRaiseExceptionMessage: it reaches the caller
    // as the runtime's BAD_PARAM, without describe() or its own text.
    if (error.category() != 0) {
      std::string message = describe() + ": " + error.what();
      kivpRaiseExceptionMessage(ev, error.category(), error.code(), message.c_str());
    } else {
      kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    }
  } catch (const std::bad_alloc&) {
    // Raised without describe(), which builds strings and would need the memory that has just run
    // out.
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  } catch (...) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_UNKNOWN);
  }
}

std::string FieldContext(const FieldBinding& field) {
  return "field " + field.name + " of " + field.owner;
}

// The field in target, or null with BAD_OPERATION raised (a target of another class).
void* FieldIn(const FieldBinding& field, KIVObject* target, Environment* ev) {
  void* value = field.access->address(target);
  if (value == nullptr) kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_OPERATION);
  return value;
}

// "_get_<field>", in IDL style: writes the field's in-memory form into result.
void GetField(const void* data, KIVObject* target, void* result, va_list* args) {
  // data is the FieldBinding that add() gave to kivBindBoundMethod. record.fields holds it by
  // unique_ptr, so its address stays the same as more fields are added.
  const auto& field = *static_cast<const FieldBinding*>(data);
  (void)va_arg(*args, KIVObject*);  // the target, passed again
  Environment* ev = va_arg(*args, Environment*);
  Guarded(
      ev,
      [&] {
        release_scratch();  // what the previous getter of this thread handed out is written
        void* value = FieldIn(field, target, ev);
        // When FieldIn found no field it has already raised BAD_OPERATION, and result stays
        // unwritten.
        if (value != nullptr && result != nullptr) field.codec->put(value, result);
      },
      [&] { return FieldContext(field); });
}

template <typename Stored, typename Passed>
void* TakeScalar(va_list* args, void* slot) {
  // A variadic call widens small types: short, char and bool travel as int, float as double.
  // va_arg must therefore name the widened type Passed, and the cast brings the value back to the
  // field's width. A short of -5 arrives as the int -5 and fills the first two bytes of slot.
  auto value = static_cast<Stored>(va_arg(*args, Passed));
  std::memcpy(slot, &value, sizeof value);
  return slot;
}

// "_set_<field>", in IDL style: takes the value as dispatch passes its kind, puts it into
// the field and releases what it owned.
void SetField(const void* data, KIVObject* target, void*, va_list* args) {
  const auto& field = *static_cast<const FieldBinding*>(data);
  (void)va_arg(*args, KIVObject*);
  Environment* ev = va_arg(*args, Environment*);
  TypeCode type = field.codec->type();
  // Room for one scalar taken by value. The widest are double and a pointer, so the double case
  // relies on pointers of eight bytes.
  alignas(alignof(std::max_align_t)) unsigned char slot[sizeof(void*)] = {};
  void* memory = nullptr;
  // tcKind reports into an Environment of its own, so its outcome does not mix with what the
  // setter raises in ev.
  KIVLocalEnvironment kindEv;
  // The value has to be read with exactly the type it was passed as, since va_arg with another
  // type is undefined. Afterwards memory points at the value's in-memory form, whichever case was
  // taken.
  switch (tcKind(type, kindEv)) {
    case tk_short:
      memory = TakeScalar<int16_t, int>(args, slot);
      break;
    case tk_ushort:
      memory = TakeScalar<uint16_t, int>(args, slot);
      break;
    case tk_long:
    case tk_enum:
      memory = TakeScalar<int32_t, int>(args, slot);
      break;
    case tk_ulong:
      memory = TakeScalar<uint32_t, unsigned int>(args, slot);
      break;
    case tk_float:
      memory = TakeScalar<float, double>(args, slot);
      break;
    case tk_double:
      memory = TakeScalar<double, double>(args, slot);
      break;
    case tk_boolean:
    case tk_char:
    case tk_octet:
      memory = TakeScalar<uint8_t, int>(args, slot);
      break;
    // The in-memory form of a string or an object reference is the pointer itself, so memory is
    // the address of the slot holding that pointer, not the pointer passed.
    case tk_string:
    case tk_objref:
      memory = TakeScalar<void*, void*>(args, slot);
      break;
    default:  // aggregates arrive by address
      // Here memory is the caller's own pointer and may be null, which is why the field is only
      // written after a test of memory.
      memory = va_arg(*args, void*);
      break;
  }
  Guarded(
      ev,
      [&] {
        void* value = FieldIn(field, target, ev);
        if (value != nullptr && memory != nullptr) field.codec->take(memory, value);
      },
      [&] { return FieldContext(field); });
  // Reached after a failure too, because Guarded turns what the work throws into an exception in
  // ev. A caller must therefore count the value's owned parts as given up even when the set was
  // refused.
  kivpReleaseValue(type, memory);
}

// The upgrade of a face class, called by the group managers (framework/record_upgrades.h).
void CallUpgrade(Environment* ev, KIVObject* object, int32_t storedMajor, const void* data) {
  const auto& record = *static_cast<const ClassRecord*>(data);
  // all.lock is not taken around the upgrade, so the upgrade function may itself use calls that
  // take it, such as class_object().
  Guarded(
      ev, [&] { record.upgrade(object, storedMajor); },
      [&] { return "upgrade of " + record.name + " from version " + std::to_string(storedMajor); });
}

bool InterfaceRegistered(const char* name) {
  KIVLocalEnvironment ev;
  // A repository that cannot be created gives false, the same answer as a name nobody registered.
  KIVOwned<Repository> repository(kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1)));
  return repository != nullptr && repository->kivLookupId(ev, name) != nullptr;
}

// The number of classes above cls.
int Depth(const KIVClass* cls) {
  // Counting starts at the parent, so a class without one has depth 0 and its direct child 1.
  // InheritedParent compares these numbers to find the closest base.
  int depth = 0;
  for (const KIVClass* at = cls->kivParentClass(); at != nullptr; at = at->kivParentClass()) {
    ++depth;
  }
  return depth;
}

// The parent of a face class: the nearest face class its C++ type derives from, which a
// parent named (other than kivp::Persistent's) must be. Refuses a new class when a class
// declared before derives from it (its inherited fields would be lost). all.lock is held.
KIVClass* InheritedParent(Declarations& all, std::type_index self, const std::string& what,
                          KIVObject* (*construct)(), bool (*holds)(KIVObject*), KIVClass* named,
                          bool again) {
  // Plain C++ objects, never made runtime objects: only their dynamic types are asked.
  std::unique_ptr<KIVObject> probe(construct());
  // Every declared class whose holds() accepts the probe is a base of the new type, and the
  // deepest of them is the nearest. With A, B derived from A, and C derived from B, declaring C
  // matches both A and B, and B wins by one level. The constructors run here under all.lock, so
  // they must not call anything that takes it.
  const ClassRecord* nearest = nullptr;
  for (const auto& [type, record] : all.classes) {
    if (type == self) continue;  // the class itself, declared again
    if (record->holds(probe.get())) {
      if (nearest == nullptr || Depth(record->cls) > Depth(nearest->cls)) nearest = record.get();
      continue;
    }
    // On a repeated declaration, classes derived from this one may rightly have been declared
    // since the first, so the order is not tested again.
    if (again) continue;
    std::unique_ptr<KIVObject> other(record->construct());
    // The question the other way round: an object of the earlier class that the new class's
    // holds() accepts shows that the earlier class derives from the new one.
    if (holds(other.get())) {
      refuse(what, "class " + record->name +
                       " derives from it and was declared before it: declare the base first");
    }
  }
  KIVClass* persistent = KIVPPersistentObjectNewClass(2, 1);
  if (nearest == nullptr) return named;
  // A null parent or the plain persistent class gives way to the nearest base. Any other name must
  // be that base itself; naming a more distant ancestor is refused.
  if (named != nullptr && named != persistent && named != nearest->cls) {
    refuse(what, "its C++ base " + nearest->name + " is declared: name that class as its base");
  }
  return nearest->cls;
}

}  // namespace

const ClassRecord* face_class(const KIVClass* cls) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  // A class whose declaration is still open, or whose registration failed, gives null just like an
  // unknown one.
  auto found = all.byClass.find(cls);
  return found != all.byClass.end() && found->second->ended ? found->second : nullptr;
}

// A declaration lives for one statement. The constructor makes the runtime class and its record,
// or finds the earlier record; add(), tolerate() and set_upgrade() fill the record in; the
// destructor registers the interface and so completes the class. If the constructor refuses, the
// destructor does not run.
ClassDeclaration::ClassDeclaration(std::type_index type, const char* name, int32_t version,
                                   KIVClass* parent, KIVObject* (*construct)(),
                                   bool (*holds)(KIVObject*))
    : statement_(declaration_statements()), type_(type) {
  std::string what = std::string("class ") + (name != nullptr ? name : "");
  if (name == nullptr || *name == '\0') refuse(what, "a class needs a name");
  if (version < 1) refuse(what, "a class's version is 1 or more");
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.classes.find(type);
  // From here on parent is the resolved one, so both the comparison with an earlier declaration
  // and the new class use the base found from the C++ type.
  parent = InheritedParent(all, type, what, construct, holds, parent, found != all.classes.end());
  if (found != all.classes.end()) {
    // The same declaration again (once per test, say) is accepted when it says the same.
    const ClassRecord& earlier = *found->second;
    if (earlier.name != name) refuse(what, "its C++ type is declared already as " + earlier.name);
    if (earlier.cls->kivMajorVersion() != version) {
      refuse(what, "declared before at version " + std::to_string(earlier.cls->kivMajorVersion()));
    }
    if (earlier.cls->kivParentClass() != parent) {
      refuse(what, std::string("declared before with the parent ") +
                       earlier.cls->kivParentClass()->kivClassName());
    }
    // This switches the rest of the statement to checking: add() compares fields instead of
    // binding them, tolerate() and set_upgrade() change nothing, and the destructor only compares
    // the count.
    again_ = true;
    return;
  }
  // Asked before kivMakeClass, so a name already taken is refused before a runtime class is made
  // for it.
  if (InterfaceRegistered(name)) refuse(what, "its interface is registered already");
  KIVClassDescription description{name, version, 0, parent, nullptr, construct};
  KIVClass* cls = kivMakeClass(description, version, 0);
  if (cls == nullptr || cls->kivParentClass() != parent) {
    refuse(what, "the runtime has a class of that name at another version or parent");
  }
  // References within a group hold no directory, so a copied or moved store keeps them.
  kivpWriteReferencesRelative(cls);
  auto record = std::make_unique<ClassRecord>();
  record->name = name;
  record->cls = cls;
  record->construct = construct;
  record->holds = holds;
  // byClass only borrows the record; classes owns it. Moving the unique_ptr on the next line does
  // not move the record, so the borrowed pointer stays right.
  all.byClass[cls] = record.get();
  all.classes.emplace(type, std::move(record));
}

void ClassDeclaration::add(const char* name, const ValueCodec& codec,
                           std::unique_ptr<FieldAccess> access, bool persistent) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  ClassRecord& record = *all.classes.at(type_);
  std::string what = "class " + record.name;
  if (name == nullptr || *name == '\0') refuse(what, "a field needs a name");
  if (again_) {
    // checked_ is the position of the next field to compare, so a repeat must list its fields in
    // the same order: after "name", "orders", a repeat starting with "orders" fails at position 0.
    // Codecs are compared by address, so a field type has to yield the same codec object each
    // time.
    if (checked_ >= record.fields.size() || record.fields[checked_]->name != name ||
        record.fields[checked_]->codec != &codec ||
        record.fields[checked_]->persistent != persistent) {
      refuse(what, std::string("declared again with other fields (field ") + name + ")");
    }
    ++checked_;
    return;
  }
  // Only this class's own fields are searched, not those of its parent.
  for (const auto& field : record.fields) {
    if (field->name == name) refuse(what, "field " + field->name + " is declared twice");
  }
  // Made on the heap before binding, because its address becomes the data that GetField and
  // SetField receive.
  auto field = std::make_unique<FieldBinding>(
      FieldBinding{record.name, name, &codec, std::move(access), persistent});
  if (!kivBindBoundMethod(record.cls, kKIVGetterPrefix, name, &GetField, field.get()) ||
      !kivBindBoundMethod(record.cls, kKIVSetterPrefix, name, &SetField, field.get())) {
    throw std::bad_alloc();
  }
  record.fields.push_back(std::move(field));
}

// Destructors are noexcept unless told otherwise, and a throw would end the process. This one may
// throw because only the end of the statement shows that a repeated declaration left fields out.
ClassDeclaration::~ClassDeclaration() noexcept(false) {
  Declarations& all = Declarations::instance();
  std::unique_lock<std::mutex> hold(all.lock);
  ClassRecord& record = *all.classes.at(type_);
  if (again_) {
    // While another exception is unwinding, for instance from a refused add(), a second throw out
    // of this destructor would terminate the program.
    if (checked_ != record.fields.size() && std::uncaught_exceptions() == 0) {
      std::string what = "class " + record.name;
      hold.unlock();
      refuse(what, "declared again with fewer fields");
    }
    return;
  }
  // For a first declaration, a refusal or lack of memory is not thrown but kept in record.failure;
  // ended stays false and class_object() reports the reason when the class is first needed.
  try {
    std::vector<KIVAttributeEntry> attributes;
    for (const auto& field : record.fields) {
      // The entry borrows the name's characters, which record.fields keeps alive during the
      // registration.
      KIVAttributeEntry entry{field->name.c_str(), field->codec->type(), {}};
      if (field->persistent) entry.modifiers.push_back({"persistent", nullptr});
      attributes.push_back(std::move(entry));
    }
    KIVLocalEnvironment ev;
    // Goes with the accessors, which read an Environment right after the target.
    std::vector<KIVModifierEntry> modifiers = {{"callstyle", "idl"}};
    // The encoder/decoder reads past the values of the attributes named here.
    if (!record.tolerated.empty()) modifiers.push_back({"tolerated", record.tolerated.c_str()});
    if (kivRegisterInterface(ev, record.name.c_str(), record.cls->kivParentClass()->kivClassName(),
                             modifiers, attributes)) {
      record.ended = true;
    } else {
      record.failure = "the repository refused its interface";
    }
  } catch (const std::bad_alloc&) {
    record.failure = "memory ran out while its interface was registered";
  }
}

// Recursive, so a thread that already holds it can lock it again for a declaration nested in
// another.
std::recursive_mutex& declaration_statements() {
  static auto* lock = new std::recursive_mutex;  // never destroyed: declarations may come late
  return *lock;
}

void ClassDeclaration::expect_parent(KIVClass* parent) const {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  const ClassRecord& record = *all.classes.at(type_);
  // Compares with the parent the constructor settled on, which may differ from the one named
  // there. parent must not be null, as the message asks it for its name.
  if (record.cls->kivParentClass() != parent) {
    refuse("class " + record.name, std::string("its parent is ") +
                                       record.cls->kivParentClass()->kivClassName() + ", not " +
                                       parent->kivClassName());
  }
}

void ClassDeclaration::tolerate(const char* name) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  ClassRecord& record = *all.classes.at(type_);
  if (name == nullptr || *name == '\0')
    refuse("class " + record.name, "a removed field needs a name");
  if (again_) return;  // the first declaration's registration holds them
  // The names form one modifier value separated by spaces: "a" and then "b" give "a b".
  if (!record.tolerated.empty()) record.tolerated += ' ';
  record.tolerated += name;
}

void ClassDeclaration::set_upgrade(std::function<void(KIVObject*, int32_t)> upgrade) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  ClassRecord& record = *all.classes.at(type_);
  if (again_) return;  // the first declaration's upgrade holds
  // Stored before CallUpgrade is registered, so the callback finds a function to call. A second
  // call within the same declaration replaces the first function.
  record.upgrade = std::move(upgrade);
  kivpSetRecordUpgrade(record.cls, &CallUpgrade, &record);
}

bool declared(std::type_index type) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto cls = all.classes.find(type);
  // A type found among the classes is answered from there alone; structs are searched only when it
  // is not a class.
  if (cls != all.classes.end()) return cls->second->ended;
  auto plain = all.structs.find(type);
  return plain != all.structs.end() && plain->second->ended;
}

KIVClass* class_object(std::type_index type) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.classes.find(type);
  if (found == all.classes.end()) {
    refuse("class " + type_name(type.name()), "not declared with kivp::Class");
  }
  const ClassRecord& record = *found->second;
  // Being recorded is not enough: an empty failure means the statement is still open, otherwise
  // the text kept by the destructor is given.
  if (!record.ended) {
    refuse("class " + record.name,
           record.failure.empty() ? "its declaration has not ended" : record.failure);
  }
  return record.cls;
}

std::string class_name(std::type_index type) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.classes.find(type);
  // Unlike class_object(), this does not refuse: a class counts even before its declaration has
  // ended, and a type not among the classes gets a name made from its C++ type.
  return found != all.classes.end() ? found->second->name : type_name(type.name());
}

}  // namespace kivp::detail
