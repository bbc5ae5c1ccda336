/*
 * Collects the description of a persistent class and then, in one call to declareClass, turns it
 * into a runtime class with bound accessors and a registered interface. The setters and add
 * methods only store copies; running out of memory there sets broken_, which is reported when the
 * class is declared. declareClass runs check first, which settles the call style from the
 * accessors, the "callstyle" modifier and the parent, and refuses bad input before a class exists.
 * Then it makes the class, binds the accessors and registers the interface last. A null result
 * goes with an exception in the caller's Environment.
 */
#include "kivp/persistent_class.h"

#include <new>
#include <set>
#include <string_view>
#include <utility>

#include "codecs/modifier_list.h"
#include "framework/class_lineage.h"
#include "kiv/memory.h"
#include "kiv/object.h"
#include "kiv/repository.h"
#include "kiv/runtime_exceptions.h"
#include "kivp/m_persistent_object.h"

namespace {

constexpr char kPersistentModifier[] = "persistent";
constexpr char kTransientModifier[] = "transient";
constexpr char kCallStyleModifier[] = "callstyle";
// IDLStyle tells these two values apart by their first letter alone.
constexpr char kIDLStyle[] = "idl";
constexpr char kOlderStyle[] = "oidl";

const char* KindName(int32_t kind) {
  // Indexed by the tk_ constants, so the order must follow theirs up to tk_array. Any kind outside
  // 1 to tk_array is named "unknown kind" and never reads the table.
  static constexpr const char* kNames[] = {
      "?",        "null",           "void",          "short",
      "long",     "unsigned short", "unsigned long", "float",
      "double",   "boolean",        "char",          "octet",
      "any",      "TypeCode",       "Principal",     "object reference",
      "struct",   "union",          "enum",          "string",
      "sequence", "array"};
  return kind >= 1 && kind <= tk_array ? kNames[kind] : "unknown kind";
}

// Whether an accessor's C++ value fits a value of the kind and in-memory size. A setter
// may take an aggregate through a pointer.
bool FormFits(const KIVPValueForm& form, int32_t kind, int32_t size, bool setter) {
  // Only the width counts, not the sign: a 2-byte getter is refused for tk_long, while any 4-byte
  // integer passes for tk_long, tk_ulong and tk_enum alike.
  auto integer = [&](uint32_t bytes) {
    return form.category == KIVPValueForm::kInteger && form.size == bytes;
  };
  switch (kind) {
    case tk_short:
    case tk_ushort:
      return integer(2);
    case tk_long:
    case tk_ulong:
    case tk_enum:
      return integer(4);
    case tk_boolean:
    case tk_char:
    case tk_octet:
      return integer(1);
    case tk_float:
    case tk_double:
      // Width decides here too, so a double accessor does not pass for tk_float.
      return form.category == KIVPValueForm::kFloating && form.size == (kind == tk_float ? 4u : 8u);
    case tk_TypeCode:
    case tk_Principal:
    case tk_objref:
    case tk_string:
      return form.category == KIVPValueForm::kPointer;
    case tk_any:
    case tk_struct:
    case tk_union:
    case tk_sequence:
    case tk_array:
      // An aggregate must match the type code's in-memory size exactly. The pointer form is for
      // setters only: for a struct of 8 bytes, a setter taking a const pointer to an 8-byte type
      // fits, while a getter returning such a pointer does not.
      return (form.category == KIVPValueForm::kAggregate && form.size == uint32_t(size)) ||
             (setter && form.category == KIVPValueForm::kPointer &&
              form.pointeeSize == uint32_t(size));
    // Kinds that no accessor can carry, such as null and void, end here and make the declaration
    // fail.
    default:
      return false;
  }
}

// Null means IDL, but an empty string does not, since its first character is not 'i'. Callers pass
// "" for a "callstyle" modifier without a value, so such a modifier selects the older style.
bool IDLStyle(const char* callStyle) { return callStyle == nullptr || callStyle[0] == 'i'; }

// What the repository says about an interface: whether it is registered, the call style
// its "callstyle" gives and the names of its attributes (inherited ones included).
struct RegisteredInterface {
  bool registered = false;
  // Stays true for an interface without a "callstyle" modifier.
  bool idl = true;
  std::set<std::string> attributes;
};

// Uses an Environment of its own, so an exception raised during the lookup never reaches the
// caller; a failed lookup looks like an interface that is not registered.
RegisteredInterface LookUpInterface(const char* name) {
  RegisteredInterface result;
  KIVLocalEnvironment ev;
  auto* repository = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
  InterfaceDef* definition = repository != nullptr ? repository->kivLookupId(ev, name) : nullptr;
  if (definition != nullptr) {
    result.registered = true;
    KIVSequence<KIVModifier> modifiers = definition->kivModifiers(ev);
    for (uint32_t i = 0; i < modifiers._length; ++i) {
      if (std::string_view(modifiers._buffer[i].name) == kCallStyleModifier) {
        result.idl =
            IDLStyle(modifiers._buffer[i].value != nullptr ? modifiers._buffer[i].value : "");
        // The first "callstyle" decides; later ones are not looked at.
        break;
      }
    }
    KIVSequence<Contained*> attributes = definition->kivContents(ev, "AttributeDef", false);
    for (uint32_t i = 0; i < attributes._length; ++i) {
      const char* name = attributes._buffer[i]->kivName(ev);
      // The set holds its own copies of the names, so they outlast the repository object destroyed
      // below.
      if (name != nullptr) result.attributes.insert(name);
    }
    kivMemFree(attributes._buffer);
  }
  kivDestroyObject(repository);
  return result;
}

}  // namespace

// One declared attribute. It keeps its own copies of the name, type code and modifiers, so the
// caller's may go away before declareClass runs.
struct KIVPClassDeclarationBase::Attribute {
  std::string name;
  KIVTypeCodeHolder type;
  std::vector<Modifier> modifiers;
  Accessor getter;
  // When false, setter is left at its default and must not be checked or bound.
  bool hasSetter = false;
  Accessor setter;

  bool has(const char* modifierName) const {
    for (const Modifier& modifier : modifiers) {
      if (modifier.name == modifierName) return true;
    }
    return false;
  }
};

KIVPClassDeclarationBase::KIVPClassDeclarationBase(const char* name, KIVObject* (*construct)())
    : construct_(construct) {
  try {
    if (name != nullptr) name_ = name;
  } catch (const std::bad_alloc&) {
    // Remembered instead of thrown; declareClass turns it into KIV_EX_NO_MEMORY. The other methods
    // that store copies do the same.
    broken_ = true;
  }
}

// Defined here, where Attribute is complete, because destroying the owned attributes needs its
// full definition.
KIVPClassDeclarationBase::~KIVPClassDeclarationBase() = default;

void KIVPClassDeclarationBase::setParent(KIVClass* parent) { parent_ = parent; }

void KIVPClassDeclarationBase::setVersion(long major, long minor) {
  major_ = major;
  minor_ = minor;
}

void KIVPClassDeclarationBase::addClassModifier(const char* name, const char* value) {
  try {
    // A null name becomes an empty one, which check refuses later. A null value stays distinct
    // from an empty string: it means that the modifier was given without a value.
    Modifier modifier{name != nullptr ? name : "", nullptr};
    if (value != nullptr) modifier.value = std::make_unique<std::string>(value);
    modifiers_.push_back(std::move(modifier));
  } catch (const std::bad_alloc&) {
    broken_ = true;
  }
}

void KIVPClassDeclarationBase::addPersistentNames(const char* names) {
  if (names == nullptr) return;
  try {
    // Names join the first "persistent" modifier that has a value, so repeated calls build one
    // list: "number" followed by "rate" gives "number, rate". A "persistent" modifier without a
    // value is passed over, and a new one is added if no list is found.
    for (Modifier& modifier : modifiers_) {
      if (modifier.name == kPersistentModifier && modifier.value) {
        modifier.value->append(", ").append(names);
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    broken_ = true;
    return;
  }
  addClassModifier(kPersistentModifier, names);
}

void KIVPClassDeclarationBase::setEncoderDecoder(const char* className) {
  try {
    // Null takes back a name set earlier.
    encoderDecoder_ = className != nullptr ? std::make_unique<std::string>(className) : nullptr;
  } catch (const std::bad_alloc&) {
    broken_ = true;
  }
}

void KIVPClassDeclarationBase::addAttribute(const char* name, TypeCode type,
                                            const std::vector<KIVModifierEntry>& modifiers,
                                            const Accessor& getter, const Accessor* setter) {
  try {
    auto attribute = std::make_unique<Attribute>();
    if (name != nullptr) attribute->name = name;
    // The holder owns this duplicate. A null type is not refused until check finds the holder
    // empty.
    attribute->type.reset(tcDuplicate(type));
    for (const KIVModifierEntry& entry : modifiers) {
      Modifier modifier{entry.name != nullptr ? entry.name : "", nullptr};
      if (entry.value != nullptr) modifier.value = std::make_unique<std::string>(entry.value);
      attribute->modifiers.push_back(std::move(modifier));
    }
    attribute->getter = getter;
    if (setter != nullptr) {
      attribute->hasSetter = true;
      attribute->setter = *setter;
    }
    // Added only once it is complete, so an allocation failure on the way leaves no half-filled
    // attribute in the list.
    attributes_.push_back(std::move(attribute));
  } catch (const std::bad_alloc&) {
    broken_ = true;
  }
}

// Records the text for the caller to read and raises KIV_EX_BAD_PARAM. It returns false so that
// check can refuse and leave in one statement.
bool KIVPClassDeclarationBase::fail(Environment* ev, std::string why) {
  failure_ = std::move(why);
  kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
  return false;
}

// Everything that can be refused is refused here, before anything is made.
bool KIVPClassDeclarationBase::check(Environment* ev, bool* idl) {
  if (name_.empty()) return fail(ev, "a persistent class needs a name");
  std::set<std::string> names;
  // Until this is true, *idl holds only the caller's default and must not be compared with
  // anything.
  bool styleKnown = false;
  for (const auto& attribute : attributes_) {
    const std::string where = name_ + "::" + attribute->name;
    if (attribute->name.empty()) return fail(ev, name_ + ": an attribute needs a name");
    // insert reports false for a name already in the set, which catches a repeat among the class's
    // own attributes.
    if (!names.insert(attribute->name).second) return fail(ev, where + " is declared twice");
    if (attribute->type.get() == nullptr) return fail(ev, where + " has no type code");
    if (attribute->has(kPersistentModifier) && attribute->has(kTransientModifier)) {
      return fail(ev, where + " is marked both persistent and transient");
    }
    KIVLocalEnvironment local;
    int32_t kind = tcKind(attribute->type, local);
    int32_t size = tcValueSize(attribute->type, local);
    // Built before either test because both messages end with it, as in "CodecBadGetter::number:
    // the getter's value does not fit a value of kind long".
    std::string expected = std::string(" does not fit a value of kind ") + KindName(kind) + " (" +
                           std::to_string(size) + " bytes)";
    if (!FormFits(attribute->getter.form, kind, size, false)) {
      return fail(ev, std::string(where).append(": the getter's value").append(expected));
    }
    if (attribute->hasSetter && !FormFits(attribute->setter.form, kind, size, true)) {
      return fail(ev, std::string(where).append(": the setter's value").append(expected));
    }
    // The first accessor seen sets the style and each later one must agree, so a getter and setter
    // of the same attribute can already clash. A null pointer stands for the absent setter.
    for (const Accessor* accessor :
         {&attribute->getter, attribute->hasSetter ? &attribute->setter : nullptr}) {
      if (accessor == nullptr) continue;
      if (styleKnown && accessor->idl != *idl) {
        return fail(ev,
                    name_ + ": accessors of both call styles (with and without the Environment)");
      }
      styleKnown = true;
      *idl = accessor->idl;
    }
  }
  for (const Modifier& modifier : modifiers_) {
    if (modifier.name.empty()) return fail(ev, name_ + ": a class-level modifier needs a name");
    if (modifier.name != kCallStyleModifier) continue;
    // Compared after all the accessors, so the result does not depend on whether the modifier or
    // the attributes were declared first. Without any accessor, the modifier alone sets the style.
    bool declared = IDLStyle(modifier.value ? modifier.value->c_str() : "");
    if (styleKnown && declared != *idl) {
      return fail(ev, name_ + ": \"callstyle\" contradicts the accessors' call style");
    }
    styleKnown = true;
    *idl = declared;
  }
  KIVClass* parent = parent_ != nullptr ? parent_ : KIVPPersistentObjectNewClass(2, 1);
  if (!kivpClassDerivesFrom(parent, KIVPPersistentObjectNewClass(2, 1))) {
    return fail(ev, name_ + ": the parent is not a persistent class");
  }
  // Inherited accessors are called in this class's style, so the two must agree.
  RegisteredInterface inherited = LookUpInterface(parent->kivClassName());
  // Needs the inherited names, so the parent's interface has to be looked up first; a list may
  // name attributes that only the parent declares.
  if (!checkPersistentLists(ev, inherited.attributes)) return false;
  // A parent without attributes has no accessors to inherit and leaves the style free. Otherwise
  // its style is also taken over by a child that has no accessors or modifier of its own.
  if (inherited.registered && !inherited.attributes.empty()) {
    if (styleKnown && inherited.idl != *idl) {
      return fail(ev, name_ + ": its accessors' call style differs from its parent " +
                          parent->kivClassName() + "'s");
    }
    *idl = inherited.idl;
  }
  if (LookUpInterface(name_.c_str()).registered) {
    return fail(ev, name_ + ": its interface is registered already");
  }
  return true;
}

// A class-level "persistent" list may name only attributes that the class declares or
// inherits, and none that the declaration marks transient: a misspelt name would
// otherwise leave an attribute unstored without a word.
bool KIVPClassDeclarationBase::checkPersistentLists(Environment* ev,
                                                    const std::set<std::string>& inherited) {
  std::string refusal;
  for (const Modifier& modifier : modifiers_) {
    if (modifier.name != kPersistentModifier || !modifier.value) continue;
    // Returning true on the first refusal stops the walk, so the message names the first bad
    // entry. In "number, balanse", number passes and 'balanse' is reported.
    kivpVisitListNames(modifier.value->c_str(), [&](std::string_view token) {
      std::string name(token);
      const Attribute* own = nullptr;
      for (const auto& attribute : attributes_) {
        if (attribute->name == name) own = attribute.get();
      }
      // An inherited attribute may be listed even if the parent marks it transient; only the
      // class's own transient mark contradicts the list.
      if (own == nullptr && inherited.count(name) == 0) {
        refusal = name_ + ": the persistent list names '" + name + "', which is not an attribute of " +
                  name_;
      } else if (own != nullptr && own->has(kTransientModifier)) {
        refusal = name_ + ": the persistent list names '" + name + "', which is declared transient";
      }
      return !refusal.empty();
    });
    if (!refusal.empty()) return fail(ev, refusal);
  }
  return true;
}

KIVClass* KIVPClassDeclarationBase::declareClass(Environment* ev) {
  failure_.clear();
  try {
    // IDL is the style when neither accessors, modifier nor parent settle it.
    bool idl = true;
    if (broken_) {
      failure_ = "out of memory while declaring " + name_;
      kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
      return nullptr;
    }
    if (!check(ev, &idl)) return nullptr;
    KIVClass* parent = parent_ != nullptr ? parent_ : KIVPPersistentObjectNewClass(2, 1);
    KIVClassDescription description{name_.c_str(), major_, minor_, parent, nullptr, construct_};
    KIVClass* cls = kivMakeClass(description, major_, minor_);
    if (cls == nullptr) {
      fail(ev, name_ + ": the runtime has a class of that name at another version");
      return nullptr;
    }
    // The runtime may hand back a class that already had this name and version, so its parent is
    // compared before anything is bound to it.
    if (cls->kivParentClass() != parent) {
      fail(ev, name_ + ": the runtime has a class of that name with another parent");
      return nullptr;
    }
    if (encoderDecoder_) {
      if (auto* meta = dynamic_cast<M_KIVPPersistentObject*>(cls)) {
        meta->kivpSetClassLevelEncoderDecoderName(ev, encoderDecoder_->c_str());
        if (kivEnvHasException(ev)) return nullptr;
      }
    }
    for (const auto& attribute : attributes_) {
      const char* name = attribute->name.c_str();
      bool bound = attribute->getter.bind(cls, name) &&
                   (!attribute->hasSetter || attribute->setter.bind(cls, name));
      // A failed bind is treated as lack of memory and joins the handler below.
      if (!bound) throw std::bad_alloc();
    }
    // These entries hold pointers into the declaration's own strings, so modifiers_ and
    // attributes_ must stay unchanged until kivRegisterInterface returns.
    std::vector<KIVModifierEntry> modifiers;
    bool callStyleGiven = false;
    for (const Modifier& modifier : modifiers_) {
      callStyleGiven = callStyleGiven || modifier.name == kCallStyleModifier;
      modifiers.push_back(
          {modifier.name.c_str(), modifier.value ? modifier.value->c_str() : nullptr});
    }
    // The settled style is written down so that a child declared later can read it back through
    // LookUpInterface.
    if (!callStyleGiven) modifiers.push_back({kCallStyleModifier, idl ? kIDLStyle : kOlderStyle});
    std::vector<KIVAttributeEntry> entries;
    for (const auto& attribute : attributes_) {
      KIVAttributeEntry entry{attribute->name.c_str(), attribute->type.get(), {}};
      for (const Modifier& modifier : attribute->modifiers) {
        entry.modifiers.push_back(
            {modifier.name.c_str(), modifier.value ? modifier.value->c_str() : nullptr});
      }
      // Declared attributes persist unless marked transient, in this class and in every
      // class that inherits them.
      if (!attribute->has(kPersistentModifier) && !attribute->has(kTransientModifier)) {
        entry.modifiers.push_back({kPersistentModifier, nullptr});
      }
      entries.push_back(std::move(entry));
    }
    // Comes last, so a failure in an earlier step leaves no interface behind that would make check
    // refuse the name as registered already.
    if (!kivRegisterInterface(ev, name_.c_str(), parent->kivClassName(), modifiers, entries)) {
      failure_ = name_ + ": the repository refused the interface";
      return nullptr;
    }
    return cls;
  } catch (const std::bad_alloc&) {
    failure_ = "out of memory while declaring " + std::string(name_);
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    return nullptr;
  }
}
