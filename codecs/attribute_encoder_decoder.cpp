// The object record: discovery of the persistent attributes, their entries and the end
// marker.
#include "kivp/attr_encoder_decoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <typeinfo>

#include "codecs/interface_cache.h"
#include "codecs/modifier_list.h"
#include "codecs/value_kinds.h"
#include "codecs/value_skipping.h"
#include "framework/error_messages.h"
#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kiv/dispatch.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kivp/binary_file_media.h"
#include "kivp/errors.h"
#include "kivp/file_media_abstract.h"
#include "kivp/persistent_object.h"

namespace {

// "attribute '<name>' of <class>", before what failed in its value.
std::string AttributeOf(KIVPPersistentObject* object, const char* name) {
  return "attribute '" + kivpBoundedText(name) + "' of " + kivpBoundedText(kivClassNameOf(object));
}

constexpr char kPersistentModifier[] = "persistent";

// The accessor name prefix + attribute, or false with (1, ENOMEM).
bool AccessorName(Environment* ev, const char* prefix, const char* attribute, std::string* name) {
  return kivpGuarded<bool>(ev, false, [&]() -> bool {
    name->assign(prefix).append(attribute);
    return true;
  });
}

// The memory one attribute's value is read into or delivered in: on the stack for every
// primitive and sequence header, allocated only for larger values. Zeroed, so that no byte
// of it is ever stored or released uninitialised.
class ValueBuffer {
 public:
  ValueBuffer() = default;
  ValueBuffer(const ValueBuffer&) = delete;
  ValueBuffer& operator=(const ValueBuffer&) = delete;

  // False with (1, ENOMEM) raised when the memory cannot be had.
  bool Make(Environment* ev, int32_t size) {
    size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
    if (bytes <= sizeof(local_)) {
      std::memset(local_, 0, bytes);
      data_ = local_;
      return true;
    }
    allocated_.reset(kivMemAllocZeroed(1, bytes));
    if (!allocated_) {
      kivpRaiseOutOfMemory(ev);
      return false;
    }
    data_ = allocated_.get();
    return true;
  }
  void* get() const { return data_; }

 private:
  alignas(std::max_align_t) unsigned char local_[64];
  KIVOwnedMemory<void> allocated_;
  void* data_ = nullptr;
};

// Names the record's entry and the index of the attribute being stored for the life of a
// scope.
class RecordAttribute {
 public:
  RecordAttribute(const KIVPInterfaceEntry** entry, uint32_t* index, const KIVPInterfaceEntry* of,
                  uint32_t at)
      : entry_(entry) {
    *entry = of;
    *index = at;
  }
  RecordAttribute(const RecordAttribute&) = delete;
  RecordAttribute& operator=(const RecordAttribute&) = delete;
  ~RecordAttribute() { *entry_ = nullptr; }

 private:
  const KIVPInterfaceEntry** entry_;
};

// The size codec gives the attribute's type into *size, and a zeroed buffer of that size
// in *buffer; false with the exception pending otherwise.
bool ValueBufferOf(KIVPAttrEncoderDecoder* codec, Environment* ev,
                   const AttributeDescription* attribute, int32_t* size, ValueBuffer* buffer) {
  *size = 0;
  codec->kivpAttributeSize(ev, attribute->type, size);
  if (kivEnvHasException(ev)) return false;
  return buffer->Make(ev, *size);
}

// Makes media the target of the record of object that follows, under the framework lock;
// false with an exception pending when either is missing.
bool TakeMedia(Environment* ev, KIVPFileMediaAbstract* media, KIVPPersistentObject* object,
               KIVPFileMediaAbstract** target) {
  if (media == nullptr || object == nullptr) {
    kivpRaiseFrameworkError(
        ev, media == nullptr ? KIVP_ERR_NO_TARGET_MEDIUM : KIVP_ERR_NOT_PERSISTENT_OBJECT);
    return false;
  }
  KIVPFrameworkLock hold;
  *target = media;
  return true;
}

// The library's own file media, whose kivpReadString their kivpReadStringInto reads as;
// null for any other medium.
KIVPAsciiMediaInterface* OwnFileMedia(KIVPFileMediaAbstract* media) {
  const std::type_info& type = typeid(*media);
  if (type == typeid(KIVPBinaryFileMedia) || type == typeid(KIVPAsciiMediaInterface)) {
    return static_cast<KIVPAsciiMediaInterface*>(media);
  }
  return nullptr;
}

// Reads the name of the next attribute: into *name (short names need no memory of their
// own) from the library's own file media, into an allocated string kept in *allocated from
// any other. Null with an exception pending.
const char* ReadName(Environment* ev, KIVPFileMediaAbstract* media, std::string* name,
                     KIVOwnedMemory<char>* allocated) {
  if (KIVPAsciiMediaInterface* own = OwnFileMedia(media)) {
    own->kivpReadStringInto(ev, name);
    return kivEnvHasException(ev) ? nullptr : name->c_str();
  }
  char* read = nullptr;
  media->kivpReadString(ev, &read);
  allocated->reset(read);
  if (kivEnvHasException(ev)) return nullptr;
  return read != nullptr ? read : "";
}

// Whether codec and media are the library's own, whose storing and restoring of a value
// that reaches no object runs nothing but their own code: no accessor, no other group, no
// wait. Such a value is read or written under one hold of the framework mutex, so that the
// media's own holds inside it are only nested ones.
bool OwnCodecAndMedia(KIVPAttrEncoderDecoder* codec, KIVPFileMediaAbstract* media) {
  return typeid(*codec) == typeid(KIVPAttrEncoderDecoder) && OwnFileMedia(media) != nullptr;
}

}  // namespace

namespace {

// The repository every encoder/decoder of the process looks classes up in. It holds
// nothing of its own (it reads the runtime's registry), so it is made once, by the first
// encoder/decoder, and kept for the life of the process; null until then, or while it
// could not be made.
std::atomic<Repository*> sharedRepository{nullptr};

Repository* SharedRepository() {
  Repository* made = sharedRepository.load(std::memory_order_acquire);
  if (made != nullptr) return made;
  KIVClass* repositoryClass = RepositoryNewClass(2, 1);
  // Excludes a second thread making one at the same time.
  KIVPFrameworkLock hold;
  made = sharedRepository.load(std::memory_order_relaxed);
  if (made == nullptr) {
    made = kivCreateInstanceOf<Repository>(repositoryClass);
    sharedRepository.store(made, std::memory_order_release);
  }
  return made;
}

}  // namespace

void KIVPAttrEncoderDecoder::kivInit() {
  KIVPEncoderDecoderAbstract::kivInit();
  kivpPrepareInterfaceCache();
  Repository* repository = SharedRepository();
  KIVPFrameworkLock hold;
  repository_ = repository;
  callStyleIDL_ = true;
}

void KIVPAttrEncoderDecoder::kivUninit() {
  repository_ = nullptr;
  KIVPEncoderDecoderAbstract::kivUninit();
}

void KIVPAttrEncoderDecoder::kivpEDWrite(Environment* ev, KIVPFileMediaAbstract* media,
                                         KIVPPersistentObject* object) {
  if (TakeMedia(ev, media, object, &media_)) kivpGetObjectAttributes(ev, object);
}

void KIVPAttrEncoderDecoder::kivpEDRead(Environment* ev, KIVPFileMediaAbstract* media,
                                        KIVPPersistentObject* object) {
  if (TakeMedia(ev, media, object, &media_)) kivpSetObjectAttributes(ev, object);
}

namespace {

// The cache entry of object's class, or null with an exception pending.
KIVPInterfaceEntryRef LookupEntry(Environment* ev, Repository* repository,
                                  KIVPFileMediaAbstract* media, KIVPPersistentObject* object) {
  if (media == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return nullptr;
  }
  if (repository == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  KIVPInterfaceEntryRef entry = kivpLookupInterface(repository, ev, kivClassNameOf(object));
  if (!entry && !kivEnvHasException(ev))
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_INTERFACE_DEFINITION);
  return entry;
}

// The cache entry of object's class, kept alive by the caller for the whole record, or
// null with an exception pending: KIVP_ERR_NO_INTERFACE_DEFINITION when the repository does not
// know the class. The entry's definition (or null) becomes *current under the framework lock.
KIVPInterfaceEntryRef EntryOf(Environment* ev, Repository* repository, KIVPFileMediaAbstract* media,
                              KIVPPersistentObject* object, InterfaceDef** current) {
  KIVPInterfaceEntryRef entry = LookupEntry(ev, repository, media, object);
  KIVPFrameworkLock hold;
  *current = entry ? entry->definition : nullptr;
  return entry;
}

// The description in descriptions named name, and its index in *index; null when none is.
// With the class's entry, the description at hint is tried first: taken when it is the
// first of its name, as the search from the start would find it.
const AttributeDescription* FindAttribute(const KIVSequence<ContainerDescription>* descriptions,
                                          const KIVPInterfaceEntry* entry, uint32_t hint,
                                          const char* name, uint32_t* index) {
  if (descriptions == nullptr) return nullptr;
  auto named = [&](uint32_t i) -> const AttributeDescription* {
    const auto* candidate =
        static_cast<const AttributeDescription*>(descriptions->_buffer[i].value._value);
    return candidate != nullptr && candidate->name != nullptr &&
                   std::strcmp(candidate->name, name) == 0
               ? candidate
               : nullptr;
  };
  if (entry != nullptr && hint < descriptions->_length && entry->firstOfName[hint]) {
    if (const AttributeDescription* found = named(hint)) {
      *index = hint;
      return found;
    }
  }
  for (uint32_t i = 0; i < descriptions->_length; ++i) {
    if (const AttributeDescription* found = named(i)) {
      *index = i;
      return found;
    }
  }
  return nullptr;
}

}  // namespace

void KIVPAttrEncoderDecoder::kivpGetObjectAttributes(Environment* ev,
                                                     KIVPPersistentObject* object) {
  KIVPInterfaceEntryRef entry = EntryOf(ev, repository_, media_, object, &interface_);
  if (!entry) return;
  kivpCallStyleIDL(ev, object);
  recordGetters_ = kivpBoundAccessors(entry, kivClassOf(object), KIVPAccessors::kGetters);
  KIVOwnedMemory<char> classLevel(kivpLookupModifier(ev, interface_, kPersistentModifier));
  const KIVSequence<Contained*>& definitions = entry->attributes;
  const KIVSequence<ContainerDescription>& descriptions = entry->descriptions;
  // The entry knows which attributes the list names while the class's list is that one.
  bool namesKnown = classLevel && entry->persistentList &&
                    *entry->persistentList == classLevel.get() &&
                    entry->namedPersistent.size() == descriptions._length;
  uint32_t count = std::min(definitions._length, descriptions._length);
  for (uint32_t i = 0; i < count; ++i) {
    const auto* attribute =
        static_cast<const AttributeDescription*>(descriptions._buffer[i].value._value);
    if (attribute == nullptr) continue;
    bool persistent =
        classLevel && (namesKnown ? entry->namedPersistent[i]
                                  : kivpListHasName(classLevel.get(), attribute->name));
    if (!persistent) {
      KIVOwnedMemory<char> own(kivpLookupModifier(ev, definitions._buffer[i], kPersistentModifier));
      persistent = own != nullptr;
    }
    if (!persistent) continue;
    RecordAttribute storing(&recordEntry_, &recordIndex_, entry.get(), i);
    kivpGetAttribute(ev, attribute, object);
  }
  recordGetters_.reset();
  classLevel.reset();
  media_->kivpWriteString(ev, KIVP_END_OF_ATTRIBUTES);
}

void KIVPAttrEncoderDecoder::kivpGetAttribute(Environment* ev,
                                              const AttributeDescription* attribute,
                                              KIVPPersistentObject* object) {
  if (attribute == nullptr || attribute->name == nullptr) return;
  if (media_ == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  media_->kivpWriteString(ev, attribute->name);
  if (kivEnvHasException(ev)) return;
  // The getter's name made with the class's cache entry when the record stores this
  // attribute of it, made here otherwise.
  const std::string* known = nullptr;
  if (recordEntry_ != nullptr && recordIndex_ < recordEntry_->getterNames.size() &&
      recordEntry_->descriptions._buffer[recordIndex_].value._value == attribute) {
    known = &recordEntry_->getterNames[recordIndex_];
  }
  std::string made;
  if (known == nullptr && !AccessorName(ev, kKIVGetterPrefix, attribute->name, &made)) return;
  const std::string& getter = known != nullptr ? *known : made;
  int32_t size = 0;
  ValueBuffer buffer;
  if (!ValueBufferOf(this, ev, attribute, &size, &buffer)) return;
  KIVObject* target = object;
  KIVMethodBinding bound = GetterOf(target, getter.c_str());
  bool called = callStyleIDL_ ? kivDispatchBinding(bound, target, buffer.get(), target, ev)
                              : kivDispatchBinding(bound, target, buffer.get(), target);
  // A getter that was not called, or that failed, delivered no value: nothing is stored.
  if (!called) {
    if (!kivEnvHasException(ev)) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_NO_SUCH_ATTRIBUTE,
                              ("class " + kivpBoundedText(kivClassNameOf(object)) +
                               " has no accessor " + kivpBoundedText(getter))
                                  .c_str());
    }
    return;
  }
  if (kivEnvHasException(ev)) return;
  if (known != nullptr && recordEntry_->reachesNoObject[recordIndex_] &&
      OwnCodecAndMedia(this, media_)) {
    // Excludes other threads from the media for the whole value (its kind, lengths and
    // elements), as each of the media's own holds did for one of them.
    KIVPFrameworkLock hold;
    kivpStoreBuffer(ev, attribute->type, buffer.get(), object);
  } else {
    kivpStoreBuffer(ev, attribute->type, buffer.get(), object);
  }
  if (kivEnvHasException(ev)) kivpPrefixPendingMessage(ev, AttributeOf(object, attribute->name));
}

void KIVPAttrEncoderDecoder::kivpSetObjectAttributes(Environment* ev,
                                                     KIVPPersistentObject* object) {
  KIVPInterfaceEntryRef entry = EntryOf(ev, repository_, media_, object, &interface_);
  if (!entry) return;
  kivpCallStyleIDL(ev, object);
  readingRecord_ = true;
  readingEntry_ = entry.get();
  nextDescription_ = 0;
  readingSetters_ = kivpBoundAccessors(entry, kivClassOf(object), KIVPAccessors::kSetters);
  startAllocationBudget(ev, object);
  while (!kivEnvHasException(ev)) kivpSetAttribute(ev, object, &entry->descriptions);
  readingSetters_.reset();
  readingEntry_ = nullptr;
  readingRecord_ = false;
  if (kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_END_OF_ATTRIBUTES)) {
    kivEnvClearException(ev);
  }
}

void KIVPAttrEncoderDecoder::kivpSetAttribute(
    Environment* ev, KIVPPersistentObject* object,
    const KIVSequence<ContainerDescription>* descriptions) {
  if (media_ == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  // The record's class entry knows each description's setter; other lists of descriptions
  // have theirs named here.
  const KIVPInterfaceEntry* entry =
      readingEntry_ != nullptr && descriptions == &readingEntry_->descriptions ? readingEntry_
                                                                               : nullptr;
  std::string name;
  KIVOwnedMemory<char> allocated;
  uint32_t index = 0;
  const AttributeDescription* attribute = nullptr;
  std::string setter;
  int32_t size = 0;
  ValueBuffer buffer;
  // The entry's name, its description and the memory for its value; false at the end
  // marker and on failure, with the exception pending.
  auto readName = [&]() -> bool {
    const char* text = ReadName(ev, media_, &name, &allocated);
    if (text == nullptr) return false;
    if (std::strcmp(text, KIVP_END_OF_ATTRIBUTES) == 0) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_END_OF_ATTRIBUTES);
      return false;
    }
    attribute = FindAttribute(descriptions, entry, nextDescription_, text, &index);
    if (attribute == nullptr) {
      // A class may tolerate attributes it does not have: their values are read past, and
      // the entry ends here with nothing pending.
      KIVOwnedMemory<char> tolerated(kivpLookupModifier(ev, interface_, kivpToleratedModifier));
      if (kivpAttributeTolerated(tolerated.get(), text)) {
        kivpSkipValue(ev, media_);
        if (kivEnvHasException(ev)) kivpPrefixPendingMessage(ev, AttributeOf(object, text));
        return false;
      }
      kivpRaiseFrameworkError(ev, KIVP_ERR_NO_SUCH_ATTRIBUTE,
                              ("class " + kivpBoundedText(kivClassNameOf(object)) +
                               " has no attribute '" + kivpBoundedText(text) + "'")
                                  .c_str());
      return false;
    }
    // The setter's name made with the class's cache entry when there is one, made here
    // otherwise.
    if (entry != nullptr) {
      nextDescription_ = index + 1;
    } else if (!AccessorName(ev, kKIVSetterPrefix, attribute->name, &setter)) {
      return false;
    }
    return ValueBufferOf(this, ev, attribute, &size, &buffer);
  };
  auto readValue = [&]() -> bool {
    kivpRestoreBuffer(ev, attribute->type, buffer.get(), object);
    if (!kivEnvHasException(ev)) return true;
    ValueKinds::Discard(attribute->type, buffer.get());
    kivpPrefixPendingMessage(ev, AttributeOf(object, attribute->name));
    return false;
  };
  bool read = false;
  if (entry != nullptr && OwnCodecAndMedia(this, media_)) {
    // Excludes other threads from the media from the entry's name through a value that
    // reaches no object, as each of the media's own holds did for one part of them; a
    // value that may reach an object is read after the hold.
    KIVPFrameworkLock hold;
    if (!readName()) return;
    if (entry->reachesNoObject[index]) {
      if (!readValue()) return;
      read = true;
    }
  } else if (!readName()) {
    return;
  }
  if (!read && !readValue()) return;
  const char* setterName = entry != nullptr ? entry->setterNames[index].c_str() : setter.c_str();
  settingDescription_ = index;
  kivpDispatchSet(ev, attribute->type, buffer.get(), size, object, &setterName);
}

KIV_DEFINE_CLASS(KIVPAttrEncoderDecoder, KIVPEncoderDecoderAbstractNewClass(2, 1), nullptr)
