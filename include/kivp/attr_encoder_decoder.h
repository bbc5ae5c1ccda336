// KIVPAttrEncoderDecoder, the default encoder/decoder: it writes an object's persistent
// attributes, found in the interface repository, each as its name followed by its value
// encoded by type code, and ends the record with "$_EOA_$".
//
// Record: for each persistent attribute in the repository's order (inherited ones
// first) the name (kivpWriteString) and the value; then "$_EOA_$". A value is its kind as
// a long followed by the kind's data; nested values (struct members, union member,
// sequence and array elements, an any's type code and value) are complete values of
// their own. For example a struct {long 7, string "abc"} is
//   long 16, long 2, long 4, long 7, long 19, string "abc".
//
// Which attributes are persistent: those named in the class-level modifier "persistent"
// of the object's own class (names separated by runs of spaces, tabs, line ends and
// commas; case-sensitive), and those whose own definition carries "persistent". The
// class-level "callstyle" says how accessors are called: absent or beginning with "i",
// with the Environment after the object; otherwise without it.
//
// Every method calls the others through the method table, so a subclass that overrides
// one (kivpStoreBuffer, say) changes nested values too. Values read from a medium are
// untrusted: counts, maxima and kinds are checked, nesting is bounded and the memory a
// record's values may take is bounded by the bytes the record has left
// (kivpRecordBytesLeft). Failures are raised as "::KIVPError::kivpException" (category,
// code) in the Environment (kivp/errors.h).
#ifndef KIVP_ATTR_ENCODER_DECODER_H
#define KIVP_ATTR_ENCODER_DECODER_H

#include <cstdint>
#include <memory>

#include "kiv/attribute_def.h"
#include "kiv/container.h"
#include "kiv/id.h"
#include "kiv/interface_def.h"
#include "kiv/repository.h"
#include "kiv/typecode.h"
#include "kivp/encoder_decoder_abstract.h"

struct KIVPInterfaceEntry;  // internal: the interface cache's entry of a class

// The string that ends every record.
inline constexpr const char KIVP_END_OF_ATTRIBUTES[] = "$_EOA_$";

// The deepest nesting of values (struct in sequence in any ...) that is stored or
// restored; deeper values are refused: KIVP_ERR_TYPE_NOT_STORABLE on store,
// KIVP_ERR_DAMAGED_GROUP_FILE on restore.
inline constexpr int32_t KIVP_MAX_VALUE_NESTING = 128;

struct KIVPBoundAccessors;  // internal: a thread's getters or setters bound for one class

// The default encoder/decoder: an object's persistent attributes, by name.
class KIV_EXPORT KIVPAttrEncoderDecoder : public KIVPEncoderDecoderAbstract {
 public:
  // Under the framework mutex remembers media (not owned) for this record, then writes
  // the record with kivpGetObjectAttributes. A null media raises KIVP_ERR_NO_TARGET_MEDIUM, a null
  // object KIVP_ERR_NOT_PERSISTENT_OBJECT.
  void kivpEDWrite(Environment* ev, KIVPFileMediaAbstract* media,
                   KIVPPersistentObject* object) override;
  // The same for reading, with kivpSetObjectAttributes.
  void kivpEDRead(Environment* ev, KIVPFileMediaAbstract* media,
                  KIVPPersistentObject* object) override;

  // Writes object's whole record. KIVP_ERR_NO_INTERFACE_DEFINITION when the repository has no
  // interface for the object's class: nothing is written. Once an exception is pending every
  // further persistent attribute contributes its name only; the end marker is always written.
  virtual void kivpGetObjectAttributes(Environment* ev, KIVPPersistentObject* object);
  // Writes one entry: the name, then the value the getter "_get_<name>" delivers. A
  // getter that cannot be dispatched raises KIVP_ERR_NO_SUCH_ATTRIBUTE and nothing is written for
  // the value; so does a getter that raises. The value belongs to the object.
  virtual void kivpGetAttribute(Environment* ev, const AttributeDescription* attribute,
                                KIVPPersistentObject* object);
  // Reads object's whole record; the end marker ends it without an exception.
  // KIVP_ERR_NO_INTERFACE_DEFINITION when the class is unknown to the repository: nothing is read.
  // Attributes the record lacks keep their values; attributes set before a failure stay set.
  virtual void kivpSetObjectAttributes(Environment* ev, KIVPPersistentObject* object);
  // Reads one entry and hands the value to the setter "_set_<name>". descriptions is
  // the list of all attribute descriptions of the class (borrowed). Raises
  // KIVP_ERR_END_OF_ATTRIBUTES at the end marker and KIVP_ERR_NO_SUCH_ATTRIBUTE for a name that is
  // no attribute of the class (the media is then just after the name). A value that is not handed
  // to a setter is released, and so are the objects its references made anew.
  virtual void kivpSetAttribute(Environment* ev, KIVPPersistentObject* object,
                                const KIVSequence<ContainerDescription>* descriptions);

  // Adds the in-memory size of a value of type to *size and returns the new size; the
  // sizes are those of the C++ types of kiv/value_forms.h (a struct, union or array is
  // padded as the compiler lays it out). KIVP_ERR_UNSUPPORTED_TYPE for an unsupported kind (*size
  // is then unchanged) or a size beyond INT32_MAX.
  virtual int32_t kivpAttributeSize(Environment* ev, TypeCode type, int32_t* size);
  // Writes the value at buffer to the media: its kind, then its data. object is the one
  // whose attribute is written; it is passed down to nested values. KIVP_ERR_TYPE_NOT_STORABLE
  // after the kind for null, void, Principal and unknown kinds and for a value with no storage;
  // KIVP_ERR_UNSUPPORTED_TYPE for a union discriminator that is not long, short, unsigned long,
  // unsigned short, char, boolean or octet; KIVP_ERR_BOUND_EXCEEDED for a sequence whose length
  // exceeds its maximum. A null string is written as the empty string.
  virtual void kivpStoreBuffer(Environment* ev, TypeCode type, const void* buffer,
                               KIVPPersistentObject* object);
  // Reads a value of type from the media into buffer (kivpAttributeSize bytes, zeroed by
  // the caller). Strings, type codes and object references come from the media; sequence
  // element storage and an any's value are allocated here (zeroed, kivMemAlloc). All of
  // it becomes part of the value. KIVP_ERR_STORED_KIND_DIFFERS when the stored kind differs;
  // KIVP_ERR_STORED_SHAPE_DIFFERS when a struct's member count or an element kind differs;
  // KIVP_ERR_BOUND_EXCEEDED when a bounded sequence's maximum exceeds its bound, a sequence's
  // length exceeds its maximum or an array's count exceeds its length; KIVP_ERR_DAMAGED_GROUP_FILE
  // when the value needs more memory than the rest of the record justifies or nests too deep;
  // KIVP_ERR_UNSUPPORTED_TYPE for kinds that cannot be restored. A sequence's spare room (maximum
  // beyond length) is kept only while it fits those limits; otherwise its maximum is restored as
  // its length.
  virtual void kivpRestoreBuffer(Environment* ev, TypeCode type, void* buffer,
                                 KIVPPersistentObject* object);
  // Calls the setter methodId on object with the value at buffer, passed by the type's
  // kind (kiv/dispatch.h); size is not used. Arrays are passed by address like the other
  // aggregates. When no setter of that name exists the value is released instead, with
  // the objects its references made anew.
  virtual void kivpDispatchSet(Environment* ev, TypeCode type, void* buffer, int32_t size,
                               KIVPPersistentObject* object, kivId methodId);
  // Rounds *size up to the type's alignment when it is above 1; returns the new size.
  virtual int32_t kivpPadSize(Environment* ev, TypeCode type, int32_t* size);
  // Recomputes the call style from "callstyle" on the interface held for this record
  // and returns it (true: accessors take the Environment). object is not consulted.
  virtual bool kivpCallStyleIDL(Environment* ev, KIVObject* object);
  // The value of the modifier name on definition, newly allocated (release it with
  // kivMemFree); "" when present without a value; null when absent.
  virtual char* kivpLookupModifier(Environment* ev, Contained* definition, const char* name);

  // How many bytes of object's record are left to read at the media's position, or -1
  // when that is unknown: the record's extent that the group manager noted on the object
  // (kivpGetMIOffset, kivpGetStoredLength), cut to the file's remaining bytes when the
  // media can tell them. Bounds the memory a record's values may take.
  virtual int64_t kivpRecordBytesLeft(Environment* ev, KIVPPersistentObject* object);

  void kivInit() override;
  void kivUninit() override;

  // Internal to the library: the value encoding's operations by type-code kind, defined
  // in codecs/value_kinds.h.
  struct ValueKinds;

 private:
  // Charges bytes to the record's allocation budget; false (nothing charged) when they
  // do not fit.
  bool chargeAllocation(int64_t bytes);
  void startAllocationBudget(Environment* ev, KIVPPersistentObject* object);
  // What methodId (a setter) or name (a getter) is bound to in target's class.
  KIVMethodBinding SetterOf(KIVObject* target, kivId methodId) const;
  KIVMethodBinding GetterOf(KIVObject* target, const char* name) const;

  // Instance data; written under the framework mutex, used by the thread that runs the
  // record (one instance serves one object at a time).
  KIVPFileMediaAbstract* media_ = nullptr;  // not owned
  Repository* repository_ = nullptr;        // the process's shared one (not owned)
  InterfaceDef* interface_ = nullptr;       // borrowed from the repository
  bool callStyleIDL_ = true;

  // While kivpGetObjectAttributes stores a record: its class's cache entry and the index
  // of the description whose attribute it stores (for the getter's name made beforehand).
  const KIVPInterfaceEntry* recordEntry_ = nullptr;
  uint32_t recordIndex_ = 0;
  // What the entry's getters are bound to in the object's class (may be null).
  std::shared_ptr<const KIVPBoundAccessors> recordGetters_;
  int32_t nesting_ = 0;         // depth of the value being stored or restored
  bool readingRecord_ = false;  // inside kivpSetObjectAttributes
  // The class's cache entry while kivpSetObjectAttributes reads its record (kept alive
  // there), and the description the next entry most likely names: the one after the last.
  const KIVPInterfaceEntry* readingEntry_ = nullptr;
  uint32_t nextDescription_ = 0;
  // What the entry's setters are bound to in the object's class (may be null), and the
  // description whose value goes to its setter now.
  std::shared_ptr<const KIVPBoundAccessors> readingSetters_;
  uint32_t settingDescription_ = 0;
  int64_t allocationBudget_ = 0;  // bytes the values being restored may still allocate
};

KIV_DECLARE_CLASS(KIVPAttrEncoderDecoder)

// Releases what a value restored by kivpRestoreBuffer points to: its strings and type
// codes, a sequence's element storage and an any's value and type code, at every level
// (object references are not released). buffer itself stays the caller's. For a setter
// that does not keep a value, and for a value that was only partly restored (storage
// zeroed beforehand: what was not filled is skipped). Null type or buffer: nothing.
KIV_EXPORT void kivpReleaseValue(TypeCode type, void* buffer);

#endif
