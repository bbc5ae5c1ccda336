/*
 * Turns struct declarations into codecs that copy a C++ struct, member by member, to and from the
 * library's memory layout. A declaration opens a record under the C++ type, collects the members
 * in order and marks the record ended when it is destroyed. The first request for the codec after
 * that builds it and moves the members into it, so a repeated declaration is compared with
 * whichever of the two holds the list. The records belong to the whole process and are used under
 * one lock.
 */
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "face/declarations.h"
#include "kivp/errors.h"

namespace kivp::detail {

namespace {

TypeCode StructType(const std::string& name, const std::vector<StructMember>& members) {
  std::vector<KIVStructMember> parts;
  parts.reserve(members.size());
  for (const StructMember& member : members) {
    parts.push_back({member.name.c_str(), member.codec->type()});
  }
  CallEnvironment ev;
  TypeCode type = tcNewStruct(ev, name.c_str(), parts.data(), static_cast<uint32_t>(parts.size()));
  ev.check("struct " + name);
  return type;
}

}  // namespace

Declarations& Declarations::instance() {
  // Never deleted, so codec references handed out earlier stay good even while other statics are
  // being destroyed.
  static auto* declarations = new Declarations;
  return *declarations;
}

// The list is moved out of the record only in the last step, so if an earlier one throws, the
// record keeps its members and a later request can try again. The type is set before the offsets
// are computed, because they are checked against its size and alignment.
StructCodec::StructCodec(const std::string& name, std::vector<StructMember>* members) {
  bool refers = false;
  for (const StructMember& member : *members) refers = refers || member.codec->refers();
  set_type(StructType(name, *members), refers);
  std::vector<const ValueCodec*> codecs;
  for (const StructMember& member : *members) codecs.push_back(member.codec);
  std::vector<int32_t> offsets(codecs.size());
  struct_offsets(*this, codecs.data(), codecs.size(), offsets.data());
  for (std::size_t i = 0; i < members->size(); ++i) (*members)[i].offset = offsets[i];
  members_ = std::move(*members);
}

void StructCodec::put(const void* value, void* memory) const {
  for (const StructMember& member : members_) {
    // The cast only fits the accessor's signature; put reads the member and does not change it.
    member.codec->put(member.access->address(const_cast<void*>(value)),
                      static_cast<char*>(memory) + member.offset);
  }
}

void StructCodec::take(const void* memory, void* value) const {
  for (const StructMember& member : members_) {
    member.codec->take(static_cast<const char*>(memory) + member.offset,
                       member.access->address(value));
  }
}

void StructCodec::visit(const void* value, ReferenceSink& sink) const {
  for (const StructMember& member : members_) {
    if (member.codec->refers()) {
      member.codec->visit(member.access->address(const_cast<void*>(value)), sink);
    }
  }
}

StructDeclaration::StructDeclaration(std::type_index type, const char* name)
    : statement_(declaration_statements()), type_(type) {
  std::string what = std::string("struct ") + (name != nullptr ? name : "");
  if (name == nullptr || *name == '\0') refuse(what, "a struct needs a name");
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  if (auto found = all.structs.find(type); found != all.structs.end()) {
    // The same declaration again is accepted when it says the same.
    if (found->second->name != name) {
      refuse(what, "its C++ type is declared already as " + found->second->name);
    }
    // From here on add compares members with the first declaration instead of recording them.
    again_ = true;
    return;
  }
  auto record = std::make_unique<StructRecord>();
  record->name = name;
  all.structs.emplace(type, std::move(record));
}

// Ending the declaration is a step of its own and may throw, hence noexcept(false).
StructDeclaration::~StructDeclaration() noexcept(false) {
  Declarations& all = Declarations::instance();
  std::unique_lock<std::mutex> hold(all.lock);
  StructRecord& record = *all.structs.at(type_);
  if (!again_) {
    record.ended = true;
    return;
  }
  // Once the codec exists the record's own list has been moved away, so the count must come from
  // the codec.
  std::size_t count = record.codec ? record.codec->member_count() : record.members.size();
  // If the first declaration had x and y and this one only x, checked_ is 1 and count is 2.
  // Nothing is thrown while another exception is unwinding, since that would end the process.
  if (checked_ != count && std::uncaught_exceptions() == 0) {
    std::string what = "struct " + record.name;
    hold.unlock();
    refuse(what, "declared again with fewer members");
  }
}

void StructDeclaration::add(const char* name, const ValueCodec& codec,
                            std::unique_ptr<MemberAccess> access) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  StructRecord& record = *all.structs.at(type_);
  std::string what = "struct " + record.name;
  if (name == nullptr || *name == '\0') refuse(what, "a member needs a name");
  if (again_) {
    const std::vector<StructMember>& first =
        record.codec ? record.codec->members() : record.members;
    // Members must come in the same order with the same names. Codecs are compared by address, so
    // a repeat matches only if its member type yields the same codec object as before. The size
    // test comes first and catches extra members before the list is indexed.
    if (checked_ >= first.size() || first[checked_].name != name ||
        first[checked_].codec != &codec) {
      refuse(what, std::string("declared again with other members (member ") + name + ")");
    }
    ++checked_;
    return;
  }
  for (const StructMember& member : record.members) {
    if (member.name == name) refuse(what, "member " + member.name + " is declared twice");
  }
  // The record owns the accessor but keeps only the codec's address, so the codec must outlive it.
  record.members.push_back(StructMember{name, &codec, std::move(access)});
}

const ValueCodec& struct_codec(std::type_index type) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.structs.find(type);
  if (found == all.structs.end() || !found->second->ended) {
    refuse("a field of type " + type_name(type.name()),
           found == all.structs.end() ? "the struct is not declared (kivp::Struct)"
                                      : "the struct's declaration has not ended");
  }
  StructRecord& record = *found->second;
  if (!record.codec) {
    if (record.members.empty()) refuse("struct " + record.name, "a struct needs members");
    // Built with the lock held, and std::mutex is not recursive, so nothing the StructCodec
    // constructor calls may come back into this function.
    record.codec = std::make_unique<StructCodec>(record.name, &record.members);
  }
  return *record.codec;
}

}  // namespace kivp::detail
