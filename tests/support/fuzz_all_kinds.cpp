/*
 * Gives a persistent class attributes of many type kinds, with seeded values and a text digest to
 * compare them by. DeclareAllKinds makes the type codes once, and releasing or filling an instance
 * depends on them, so it has to run first. Setters take over the value passed and release the old
 * one. Object references go through TakeReference, which either notes the group of an object the
 * name space manager knows or lists the object for destruction with the instance. A registry of
 * live instances and reached groups is shared under one mutex.
 */
#include "fuzz_all_kinds.h"

#include <cstring>
#include <mutex>
#include <string>

#include "kiv/memory.h"
#include "kiv/print.h"
#include "kiv/typecode.h"
#include "kiv/typecode_buffer.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/framework_entry.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_class.h"
#include "kivp/persistent_id.h"

namespace {

// The type codes the class is declared with; made once, never released.
struct AllKindsTypes {
  TypeCode color = nullptr;
  TypeCode record = nullptr;
  TypeCode choice = nullptr;
  TypeCode longs = nullptr;
  TypeCode names = nullptr;
  TypeCode records = nullptr;
  TypeCode links = nullptr;
  TypeCode shorts = nullptr;
};

AllKindsTypes& Types() {
  static AllKindsTypes types;  // written once, under the declaration's call_once
  return types;
}

// The AllKinds alive and the groups references reached; guarded by RegistryMutex().
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<AllKinds*>& Alive() {
  static std::set<AllKinds*> alive;
  return alive;
}
std::set<std::string>& ReferencedGroups() {
  static std::set<std::string> groups;
  return groups;
}

// Copying the bytes rather than casting the pointer lets a value be read from an address that is
// not aligned for T.
template <typename T>
T Load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Widening to 64 bits keeps signed and unsigned values apart: a tk_long of -1 stays -1, while the
// same bits as tk_ulong give 4294967295. Labels and stored discriminators both come through here,
// so they compare alike.
int64_t DiscriminatorAt(TCKind kind, const void* at) {
  switch (kind) {
    case tk_short:
      return Load<int16_t>(at);
    case tk_ushort:
      return Load<uint16_t>(at);
    case tk_long:
      return Load<int32_t>(at);
    case tk_ulong:
      return Load<uint32_t>(at);
    default:
      return Load<uint8_t>(at);
  }
}

// Calls visit for every object reference inside the value of type at `at`, walking it as
// the encoder/decoder lays it out (a union holds the member its discriminator selects,
// the last one when no label matches).
template <typename Visit>
void VisitReferences(Environment* ev, TypeCode type, const char* at, int depth, Visit&& visit) {
  // An any without a type or value ends here as a null argument. The depth limit bounds the
  // recursion, which an any inside an any could otherwise carry on at will.
  if (type == nullptr || at == nullptr || depth > kTypeCodeMaxDepth + 2) return;
  TCKind kind = tcKind(type, ev);
  int32_t count = tcParmCount(type, ev);
  if (kivEnvHasException(ev)) return;
  auto typeAt = [&](int32_t index) {
    return static_cast<TypeCode>(Load<TypeCode>(tcParameter(type, ev, index)._value));
  };
  switch (kind) {
    case tk_objref:
      visit(Load<KIVObject*>(at));
      return;
    case tk_any: {
      any value = Load<any>(at);
      VisitReferences(ev, value._type, static_cast<const char*>(value._value), depth + 1, visit);
      return;
    }
    case tk_struct: {
      // Parameter 0 is the struct's name, then come pairs of member name and type, so the types
      // stand at 2, 4, 6. Offsets are rounded up to each member's alignment: in AllKindsRecord tag
      // is at 0, count at (1 + 3) / 4 * 4 = 4 and label at 8.
      int32_t offset = 0;
      for (int32_t i = 2; i < count && !kivEnvHasException(ev); i += 2) {
        TypeCode member = typeAt(i);
        int32_t align = tcAlignment(member, ev);
        if (align > 1) offset = (offset + align - 1) / align * align;
        VisitReferences(ev, member, at + offset, depth + 1, visit);
        offset += tcValueSize(member, ev);
      }
      return;
    }
    case tk_union: {
      TCKind discriminator = tcKind(typeAt(1), ev);
      int64_t value = DiscriminatorAt(discriminator, at);
      // After the name and the discriminator's type come triples of label, member name and type.
      // AllKindsChoice has 11 parameters with labels at 2, 5 and 8; a discriminator of 2 matches
      // the label at 5 and selects the type at 7. Without a match the last type, at 10, stays
      // selected.
      TypeCode selected = typeAt(count - 1);
      for (int32_t i = 2; i + 2 < count; i += 3) {
        any label = tcParameter(type, ev, i);
        if (kivEnvHasException(ev)) return;
        if (DiscriminatorAt(discriminator, label._value) == value) {
          selected = typeAt(i + 2);
          break;
        }
      }
      VisitReferences(ev, selected, at + tcUnionMemberOffset(type, ev), depth + 1, visit);
      return;
    }
    case tk_sequence:
    case tk_array: {
      TypeCode element = typeAt(0);
      int32_t size = tcValueSize(element, ev);
      uint32_t length = 0;
      const char* elements = at;
      // A sequence holds a pointer to its elements, whereas an array's elements lie in place and
      // its length comes from the type code.
      if (kind == tk_sequence) {
        auto sequence = Load<KIVGenericSequence>(at);
        length = sequence._length;
        elements = static_cast<const char*>(sequence._buffer);
      } else {
        length = static_cast<uint32_t>(Load<int32_t>(tcParameter(type, ev, 1)._value));
      }
      if (elements == nullptr) return;
      for (uint32_t i = 0; i < length && !kivEnvHasException(ev); ++i) {
        // The index is widened before multiplying, so a long sequence of large elements does not
        // overflow 32 bits.
        VisitReferences(ev, element, elements + size_t(i) * size, depth + 1, visit);
      }
      return;
    }
    default:
      return;
  }
}

char* Copy(const std::string& text) { return kivMemStrdup(text.c_str()); }

template <typename T>
KIVSequence<T> NewSequence(uint32_t length) {
  // An empty sequence still gets room for one element, so the size asked for is never zero. Zeroed
  // memory leaves pointer elements null until they are filled.
  auto* buffer = static_cast<T*>(kivMemAllocZeroed(length == 0 ? 1 : length, sizeof(T)));
  return {length, length, buffer};
}

// Flattens the type code and writes its bytes in hex, so that two codes are compared by content
// and not by address. A byte of 63 is written as "3f".
void AppendDigest(Environment* ev, std::string* out, TypeCode type) {
  int32_t size = getTypeCodeBufSize(type, ev);
  std::string bytes(static_cast<size_t>(size), '\0');
  putTypeCodeInBuf(type, ev, bytes.data(), size);
  static const char kHex[] = "0123456789abcdef";
  *out += "tc";
  for (unsigned char c : bytes) *out += {kHex[c >> 4], kHex[c & 15]};
  *out += ";";
}

}  // namespace

void AllKinds::kivInit() {
  KIVPPersistentObject::kivInit();
  typeCode_ = TC_long;
  // The any and the type code start with real types, and the discriminator with a declared label,
  // so a new instance holds describable values before a setter runs.
  any_ = {TC_long, kivMemAllocZeroed(1, sizeof(int32_t))};
  choice_._d = 1;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Alive().insert(this);
}

void AllKinds::kivUninit() {
  {
    // The lock must end before the objects in made_ are destroyed: one of them may be an AllKinds,
    // whose own kivUninit takes this same mutex.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Alive().erase(this);
  }
  ReleaseValues();
  std::vector<KIVObject*> made;
  // The list is moved to a local first, so the loop does not walk a member that could change while
  // objects are being destroyed.
  made.swap(made_);
  for (KIVObject* object : made) kivDestroyObject(object);
  KIVPPersistentObject::kivUninit();
}

// Each released slot is emptied at once, so that neither a later setter nor kivUninit releases the
// same memory again. Plain numbers and shorts_ own no memory and keep their values. reference_ is
// only cleared, since made_ records which objects this instance has to destroy.
void AllKinds::ReleaseValues() {
  const AllKindsTypes& types = Types();
  kivpReleaseValue(TC_any, &any_);
  any_ = {nullptr, nullptr};
  tcRelease(typeCode_);
  typeCode_ = nullptr;
  kivpReleaseValue(types.record, &record_);
  record_ = {0, 0, nullptr};
  kivpReleaseValue(types.choice, &choice_);
  choice_ = {};
  kivMemFree(text_);
  text_ = nullptr;
  kivpReleaseValue(types.longs, &longs_);
  longs_ = {0, 0, nullptr};
  kivpReleaseValue(types.names, &names_);
  names_ = {0, 0, nullptr};
  kivpReleaseValue(types.records, &records_);
  records_ = {0, 0, nullptr};
  kivpReleaseValue(types.links, &links_);
  links_ = {0, 0, nullptr};
  reference_ = nullptr;
}

void AllKinds::TakeReference(KIVObject* object) {
  if (object == nullptr) return;
  if (auto* persistent = dynamic_cast<KIVPPersistentObject*>(object)) {
    // Errors from the lookups stay in this local environment and do not reach the environment of
    // the setter's caller.
    KIVLocalEnvironment ev;
    KIVPPersistentId* id = persistent->kivpGetPersistentId(ev);
    // Finding some object under the id is not enough; it must be this very one. An object with no
    // id, or one the manager does not return, falls through to made_ and is destroyed with this
    // instance.
    if (id != nullptr && kivpNameSpaceMgr != nullptr &&
        kivpNameSpaceMgr->kivpFindPersistentObjectById(ev, id) == persistent) {
      char group[KIVP_ID_BUFFER_SIZE];
      id->kivpGetIOGroupName(ev, group);
      std::lock_guard<std::mutex> lock(RegistryMutex());
      ReferencedGroups().insert(group);
      return;
    }
  }
  // One object may arrive through the reference, the links and the any alike; listed twice, it
  // would be destroyed twice.
  for (KIVObject* known : made_) {
    if (known == object) return;
  }
  made_.push_back(object);
}

// Takes over the type and value in v. Because v is a reference and the old value is released
// first, v must not be the any already held here; the other setters that take a reference have the
// same rule.
void AllKinds::setAny(Environment* ev, const any& v) {
  kivpReleaseValue(TC_any, &any_);
  any_ = v;
  // An any can hold a value of whatever type, so its references are found by walking the type
  // code.
  VisitReferences(ev, TC_any, reinterpret_cast<const char*>(&any_), 0,
                  [this](KIVObject* object) { TakeReference(object); });
}

void AllKinds::setTypeCode(Environment*, TypeCode v) {
  tcRelease(typeCode_);
  typeCode_ = v;
}

// The object referred to before is not destroyed here; if it was listed in made_, it lives until
// kivUninit.
void AllKinds::setReference(Environment*, KIVObject* v) {
  TakeReference(v);
  reference_ = v;
}

// The record's members are a char, a long and a string, so there are no references to pass to
// TakeReference; the same holds for the union, the names and the records.
void AllKinds::setRecord(Environment*, const AllKindsRecord& v) {
  kivpReleaseValue(Types().record, &record_);
  record_ = v;
}

void AllKinds::setChoice(Environment*, const AllKindsChoice& v) {
  kivpReleaseValue(Types().choice, &choice_);
  choice_ = v;
}

void AllKinds::setText(Environment*, char* v) {
  kivMemFree(text_);
  text_ = v;
}

void AllKinds::setLongs(Environment*, const KIVSequence<int32_t>& v) {
  kivpReleaseValue(Types().longs, &longs_);
  longs_ = v;
}

void AllKinds::setNames(Environment*, const KIVSequence<char*>& v) {
  kivpReleaseValue(Types().names, &names_);
  names_ = v;
}

void AllKinds::setRecords(Environment*, const KIVSequence<AllKindsRecord>& v) {
  kivpReleaseValue(Types().records, &records_);
  records_ = v;
}

// The old buffer is released, but objects taken from earlier links stay listed in made_ until
// kivUninit.
void AllKinds::setLinks(Environment*, const KIVSequence<KIVObject*>& v) {
  kivpReleaseValue(Types().links, &links_);
  links_ = v;
  for (uint32_t i = 0; links_._buffer != nullptr && i < links_._length; ++i) {
    TakeReference(links_._buffer[i]);
  }
}

// The objects in references are stored without TakeReference, so this instance does not destroy
// them and they stay the caller's to look after. The old values are released before the new ones
// are built.
void AllKinds::Fill(int32_t seed, const std::vector<KIVObject*>& references) {
  const AllKindsTypes& types = Types();
  ReleaseValues();
  // Seed 4, for example, gives short_ 5, long_ 400007 and float_ -0.5.
  short_ = static_cast<int16_t>(seed * 3 - 7);
  // From 60000 the top bit of 16 is set, as it is of 32 bits in ulong_ below, so a value mistaken
  // for a signed one would show up as different.
  ushort_ = static_cast<uint16_t>(60000 + seed);
  long_ = seed * 100003 - 5;
  ulong_ = 4000000000u + static_cast<uint32_t>(seed);
  float_ = 0.25f * static_cast<float>(seed) - 1.5f;
  double_ = 1.0 / (seed + 3) - 2e10;
  boolean_ = seed % 2 == 1;
  char_ = static_cast<char>('a' + seed % 26);
  octet_ = static_cast<uint8_t>(250 - seed);
  color_ = seed % 3;
  text_ = Copy("text " + std::to_string(seed) + (seed % 2 == 1 ? " with\nnew line" : ""));
  record_ = {'r', seed, Copy("record " + std::to_string(seed))};
  // Runs over the declared labels 1 to 3, and just the member that goes with the label is set:
  // seed 5 gives 1 + 2 = 3, the text.
  choice_._d = 1 + seed % 3;
  if (choice_._d == 1) choice_._u.number = -seed;
  if (choice_._d == 2) choice_._u.real = seed * 0.5;
  if (choice_._d == 3) choice_._u.text = Copy("choice");
  // Lengths run from 0 to 4, so seeds divisible by 5 cover the empty sequence. The seed must not
  // be negative: a remainder of -1 would become a length of 4294967295.
  longs_ = NewSequence<int32_t>(static_cast<uint32_t>(seed % 5));
  for (uint32_t i = 0; i < longs_._length; ++i) longs_._buffer[i] = static_cast<int32_t>(i) - seed;
  // Lengths run from 1 to 4, and 4 is the bound that DeclareAllKinds gives this sequence type.
  names_ = NewSequence<char*>(static_cast<uint32_t>(seed % 4 + 1));
  for (uint32_t i = 0; i < names_._length; ++i) names_._buffer[i] = Copy("n" + std::to_string(i));
  records_ = NewSequence<AllKindsRecord>(2);
  for (uint32_t i = 0; i < records_._length; ++i) {
    records_._buffer[i] = {static_cast<char>('A' + i), static_cast<int32_t>(i), Copy("in")};
  }
  links_ = NewSequence<KIVObject*>(static_cast<uint32_t>(references.size()));
  for (uint32_t i = 0; i < links_._length; ++i) links_._buffer[i] = references[i];
  reference_ = references.empty() ? nullptr : references.front();
  shorts_ = {{static_cast<int16_t>(seed), -1, 32767}};
  // The three cases put a struct that owns a string, a bare string and a plain number into the
  // any, paired with a sequence, a union and a basic type as the type code.
  switch (seed % 3) {
    case 0:
      // Duplicated because ReleaseValues releases typeCode_ and the any's type, while the codes in
      // Types() must outlast every instance.
      typeCode_ = tcDuplicate(types.records);
      any_ = {tcDuplicate(types.record), kivMemAllocZeroed(1, sizeof(AllKindsRecord))};
      *static_cast<AllKindsRecord*>(any_._value) = {'y', seed, Copy("in any")};
      break;
    case 1:
      typeCode_ = tcDuplicate(types.choice);
      // An any's value is the address of the value, so a string needs a cell of its own that holds
      // the char pointer.
      any_ = {TC_string, kivMemAllocZeroed(1, sizeof(char*))};
      *static_cast<char**>(any_._value) = Copy("any string");
      break;
    default:
      typeCode_ = TC_double;
      any_ = {TC_long, kivMemAllocZeroed(1, sizeof(int32_t))};
      *static_cast<int32_t*>(any_._value) = seed;
      break;
  }
}

// Covers what can be compared between two instances as text. Objects add no address, just the
// number of links; an any adds its type, and the union its discriminator.
std::string AllKinds::Digest(Environment* ev) {
  std::string out;
  auto number = [&out](auto v) { out += std::to_string(v) + ";"; };
  // A null string is stored as the empty string.
  auto text = [&out](const char* v) { out += (v == nullptr ? "" : v) + std::string(";"); };
  // std::to_string has no overload for char or bool, so these print as integers: 'a' becomes
  // "97;".
  number(short_), number(ushort_), number(long_), number(ulong_), number(float_);
  number(double_), number(boolean_), number(char_), number(octet_), number(color_);
  AppendDigest(ev, &out, typeCode_);
  AppendDigest(ev, &out, any_._type);
  number(record_.tag), number(record_.count), text(record_.label);
  number(choice_._d);
  text(text_);
  for (uint32_t i = 0; i < longs_._length; ++i) number(longs_._buffer[i]);
  for (uint32_t i = 0; i < names_._length; ++i) text(names_._buffer[i]);
  for (uint32_t i = 0; i < records_._length; ++i) text(records_._buffer[i].label);
  number(links_._length);
  for (int16_t v : shorts_.v) number(v);
  return out;
}

KIVClass* DeclareAllKinds(Environment* ev) {
  static std::once_flag once;
  static KIVClass* declared = nullptr;  // written once, under once
  // Callers that arrive during the first call wait for it, so they see finished type codes. Errors
  // are reported in the first caller's environment alone.
  std::call_once(once, [ev] {
    AllKindsTypes& t = Types();
    t.color = tcNewEnum(ev, "AllKindsColor", {"red", "green", "blue"});
    t.record = tcNewStruct(ev, "AllKindsRecord",
                           {{"tag", TC_char}, {"count", TC_long}, {"label", TC_string}});
    t.choice = tcNewUnion(ev, "AllKindsChoice", TC_long,
                          {{1, "number", TC_long}, {2, "real", TC_double}, {3, "text", TC_string}});
    t.longs = tcNewSequence(ev, TC_long, 0);
    t.names = tcNewSequence(ev, TC_string, 4);
    // Needs t.record, so the struct has to be made before this line.
    t.records = tcNewSequence(ev, t.record, 0);
    t.links = tcNewSequence(ev, TC_Object, 0);
    t.shorts = tcNewArray(ev, TC_short, 3);
    // Returning normally counts as done for call_once, so a failed declaration is not tried again
    // and later calls return null as well.
    if (kivEnvHasException(ev)) return;
    KIVPClassDeclaration<AllKinds> declaration("AllKinds");
    // The persistent list and the attribute calls carry the same names in the same order, so an
    // attribute that is to be stored belongs in both.
    declared = declaration.version(3, 1)
                   .persistent(
                       "s us l ul f d b c o color a tc ref record choice text longs names "
                       "records links shorts")
                   .attribute<&AllKinds::getShort, &AllKinds::setShort>("s", TC_short)
                   .attribute<&AllKinds::getUShort, &AllKinds::setUShort>("us", TC_ushort)
                   .attribute<&AllKinds::getLong, &AllKinds::setLong>("l", TC_long)
                   .attribute<&AllKinds::getULong, &AllKinds::setULong>("ul", TC_ulong)
                   .attribute<&AllKinds::getFloat, &AllKinds::setFloat>("f", TC_float)
                   .attribute<&AllKinds::getDouble, &AllKinds::setDouble>("d", TC_double)
                   .attribute<&AllKinds::getBoolean, &AllKinds::setBoolean>("b", TC_boolean)
                   .attribute<&AllKinds::getChar, &AllKinds::setChar>("c", TC_char)
                   .attribute<&AllKinds::getOctet, &AllKinds::setOctet>("o", TC_octet)
                   .attribute<&AllKinds::getColor, &AllKinds::setColor>("color", t.color)
                   .attribute<&AllKinds::getAny, &AllKinds::setAny>("a", TC_any)
                   .attribute<&AllKinds::getTypeCode, &AllKinds::setTypeCode>("tc", TC_TypeCode)
                   .attribute<&AllKinds::getReference, &AllKinds::setReference>("ref", TC_Object)
                   .attribute<&AllKinds::getRecord, &AllKinds::setRecord>("record", t.record)
                   .attribute<&AllKinds::getChoice, &AllKinds::setChoice>("choice", t.choice)
                   .attribute<&AllKinds::getText, &AllKinds::setText>("text", TC_string)
                   .attribute<&AllKinds::getLongs, &AllKinds::setLongs>("longs", t.longs)
                   .attribute<&AllKinds::getNames, &AllKinds::setNames>("names", t.names)
                   .attribute<&AllKinds::getRecords, &AllKinds::setRecords>("records", t.records)
                   .attribute<&AllKinds::getLinks, &AllKinds::setLinks>("links", t.links)
                   .attribute<&AllKinds::getShorts, &AllKinds::setShorts>("shorts", t.shorts)
                   .declare(ev);
    if (declared == nullptr) kivPrint("AllKinds: %s\n", declaration.failure().c_str());
  });
  return declared;
}

size_t AllKindsAlive() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Alive().size();
}

// The first entry is looked up afresh in each round, because destroying one instance may destroy
// others listed in its made_, and a saved copy of the set would then hold dead pointers. The loop
// ends because kivUninit takes each instance out of the set.
void DestroyAllKindsAlive() {
  for (;;) {
    AllKinds* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      if (Alive().empty()) return;
      next = *Alive().begin();
    }
    // Called after the lock is released, since kivUninit locks the same mutex to remove the
    // instance.
    kivDestroyObject(next);
  }
}

std::set<std::string> TakeReferencedGroups() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::set<std::string> groups;
  // Swapping empties the shared set under the lock, so the next call returns just the groups
  // reached since this one.
  groups.swap(ReferencedGroups());
  return groups;
}
