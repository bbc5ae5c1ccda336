// Writes the seed corpora of the fuzz targets from files the library itself writes:
//   kivp_fuzz_seeds <corpus directory>
// makes <corpus directory>/<target>/<seed> for every target (scripts/fuzz.sh --seeds).
// Group files are stored under the drivers' own group names, so that the references
// inside them name the drivers' groups wherever the work directory is.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_all_kinds.h"
#include "fuzz_drivers.h"
#include "kiv/environment.h"
#include "kiv/typecode.h"
#include "kiv/typecode_buffer.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

// Defined beside the fuzz targets' work directory code; main calls it directly because this
// program has its own main.
extern "C" int LLVMFuzzerInitialize(int*, char***);

namespace {

namespace fs = std::filesystem;

// Counts failed checks instead of stopping at the first, so one bad seed does not keep the others
// from being written; main turns it into the exit status.
int failures = 0;

// The message is built by the caller before the call, even when the check passes, so everything it
// reads must still be alive at that point.
void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "kivp_fuzz_seeds: %s\n", what.c_str());
  ++failures;
}

// Binary mode keeps the line ends as stored. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a seed of the same name from an earlier run and creates the target's directory when
// needed.
void WriteSeed(const fs::path& corpus, const std::string& target, const std::string& name,
               const std::string& bytes) {
  fs::create_directories(corpus / target);
  std::ofstream out(corpus / target / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good(), "cannot write seed " + target + "/" + name);
}

// Gives an empty string when nothing is raised, so callers append it unconditionally; category 2
// with code 28 gives " (2, 28)".
std::string Pending(Environment* ev) {
  const kivpException* raised = kivpPendingException(ev);
  return raised == nullptr
             ? ""
             : " (" + std::to_string(raised->category) + ", " + std::to_string(raised->code) + ")";
}

// The id object serves only to initialise the new object and is destroyed here. The object itself
// goes to the caller, who has to destroy it.
AllKinds* Make(KIVClass* cls, const std::string& idString) {
  KIVLocalEnvironment ev;
  auto* object = kivCreateInstanceOf<AllKinds>(cls);
  auto* id = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
  id->kivutSetIdString(ev, idString.c_str());
  object->kivpInitGivenId(ev, id);
  kivDestroyObject(id);
  Check(!kivEnvHasException(ev), "cannot make " + idString + Pending(ev));
  return object;
}

// Takes one object, but the group's other objects reach the file with it: GroupFileSeeds stores
// only the first of three to get its three-object seed.
void Store(KIVPPersistentStorageMgr* psm, KIVPPersistentObject* object, const std::string& what) {
  KIVLocalEnvironment ev;
  object->kivpSetDirty(ev);
  psm->kivpStoreObject(ev, object);
  Check(!kivEnvHasException(ev), "cannot store " + what + Pending(ev));
}

// Works from the id string alone, through a temporary id object, so the caller needs no pointer to
// the object.
void Delete(KIVPPersistentStorageMgr* psm, const std::string& idString) {
  KIVLocalEnvironment ev;
  auto* id = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
  id->kivutSetIdString(ev, idString.c_str());
  psm->kivpDeleteObject(ev, id);
  kivDestroyObject(id);
  Check(!kivEnvHasException(ev), "cannot delete " + idString + Pending(ev));
}

// A group of three objects referring to each other and to a second group (also as a
// FIFO and as a directory); then one of them changed and stored alone and another
// deleted; and a group of one object.
void GroupFileSeeds(const fs::path& corpus, KIVPPersistentStorageMgr* psm, KIVClass* cls,
                    const std::string& target, const std::string& manager,
                    const std::string& groupName, const std::string& fileName) {
  // KIVP_FUZZ_DIR must be set by now, because a path cannot be built from a null getenv result.
  fs::path file = fs::path(std::getenv("KIVP_FUZZ_DIR")) / fileName;
  // The variable's name stays in the id, between quotes, instead of its value; the path above uses
  // the value because it opens the real file.
  std::string other = manager + ":\"KIVP_FUZZ_DIR\"\\other.grp:0";
  // Builds manager, group and offset joined by colons, so id(2) ends in ":2".
  auto id = [&](int offset) { return manager + ":" + groupName + ":" + std::to_string(offset); };

  // An empty group file is valid input too: it stands for a group without objects.
  WriteSeed(corpus, target, "empty", "");
  AllKinds* first = Make(cls, id(0));
  AllKinds* second = Make(cls, id(1));
  AllKinds* third = Make(cls, id(2));
  AllKinds* elsewhere = Make(cls, other);
  // The references form a cycle between first and second, while third leads out of the group, so a
  // reader of the seed meets both.
  first->Fill(0, {second, third});
  second->Fill(1, {first});
  third->Fill(2, {elsewhere});
  elsewhere->Fill(3, {});
  Store(psm, first, id(0));
  std::string three = ReadFile(file);
  WriteSeed(corpus, target, "three_objects", three);
  // The same with the reference to the second group naming a FIFO or a directory (names
  // of the same length, so that every record keeps its length).
  const std::pair<const char*, const char*> specials[] = {{"fifo_reference", "fifo.pipe"},
                                                          {"directory_reference", "directory"}};
  for (const auto& [seed, special] : specials) {
    std::string bytes = three;
    // Searching from the start each time still ends, since neither replacement contains
    // "other.grp" and each pass removes one occurrence.
    for (size_t at; (at = bytes.find("other.grp")) != std::string::npos;) {
      bytes.replace(at, 9, special);
    }
    WriteSeed(corpus, target, seed, bytes);
  }

  // The new record holds a null reference and one to third. As third is deleted only after this
  // store, the seed keeps a reference to an offset whose entry is deleted.
  second->Fill(4, {third, nullptr});
  Store(psm, second, id(1));  // an appending store: the old records stay behind
  Delete(psm, id(2));
  WriteSeed(corpus, target, "appended_and_deleted", ReadFile(file));
  // third is not in this list because its id has already gone through Delete.
  for (AllKinds* object : {first, second, elsewhere}) kivDestroyObject(object);
  fs::remove(file);
  // Both managers use this name for their second group. Left in place, the text manager's file
  // would be met by the binary manager on the next call.
  fs::remove(fs::path(std::getenv("KIVP_FUZZ_DIR")) / "other.grp");

  // Offset 5 gives a group whose only object does not sit at offset 0 and has no lower neighbours.
  AllKinds* single = Make(cls, id(5));
  single->Fill(5, {});
  Store(psm, single, id(5));
  WriteSeed(corpus, target, "one_object", ReadFile(file));
  kivDestroyObject(single);
  fs::remove(file);
}

// Builds the types from the inside out: record goes into choice and sequence, sequence into
// nested, and choice into array. All calls share one environment, which is checked once at the
// end.
void TypeCodeSeeds(const fs::path& corpus) {
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder record(
      tcNewStruct(ev, "P", {{"x", TC_long}, {"c", TC_char}, {"s", TC_string}}));
  KIVTypeCodeHolder choice(
      tcNewUnion(ev, "U", TC_short, {{-1, "a", TC_long}, {2, "b", record}, {3, "c", TC_any}}));
  KIVTypeCodeHolder color(tcNewEnum(ev, "E", {"red", "green"}));
  KIVTypeCodeHolder sequence(tcNewSequence(ev, record, 5));
  KIVTypeCodeHolder nested(tcNewSequence(ev, sequence, 0));
  KIVTypeCodeHolder array(tcNewArray(ev, choice, 3));
  struct Named {
    const char* name;
    TypeCode type;
  } types[] = {{"long", TC_long},      {"any", TC_any},    {"object", TC_Object},
               {"struct", record},     {"union", choice},  {"enum", color},
               {"sequence", sequence}, {"nested", nested}, {"array", array}};
  for (const Named& named : types) {
    // The size has to be asked for first, because the string must already have that length when
    // the type code is written into it. Every byte of the buffer becomes part of the seed.
    int32_t size = getTypeCodeBufSize(named.type, ev);
    std::string bytes(static_cast<size_t>(size), '\0');
    putTypeCodeInBuf(named.type, ev, bytes.data(), size);
    WriteSeed(corpus, "typecode_buffer", named.name, bytes);
  }
  Check(!kivEnvHasException(ev), "cannot write the type codes" + Pending(ev));
}

// Takes a snapshot of the id file after each assignment, so the order of the calls decides what
// each seed holds.
void IdFileSeeds(const fs::path& corpus) {
  fs::path directory = std::getenv("KIVP_PERSIST");
  fs::create_directories(directory);
  fs::path file = directory / "kivplast.id";
  // Each call creates and destroys its own assigner, so no assigner object lives on from one
  // snapshot to the next.
  auto assign = [] {
    KIVLocalEnvironment ev;
    auto* assigner = kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1));
    KIVPPersistentId* id = nullptr;
    assigner->kivpGetSystemAssignedId(ev, &id);
    Check(!kivEnvHasException(ev) && id != nullptr, "cannot assign an id" + Pending(ev));
    kivDestroyObject(id);
    kivDestroyObject(assigner);
  };
  assign();
  WriteSeed(corpus, "id_file", "first", ReadFile(file));
  assign();
  WriteSeed(corpus, "id_file", "second", ReadFile(file));
  {
    // 4294967294 is 2^32 - 2, one below the largest unsigned 32-bit value, so the two assignments
    // that follow cover the end of that range and the step beyond it. The inner block closes the
    // stream, which puts the text in the file before the assigner reads it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "  4294967294 is the next available ID\r\n";
  }
  assign();
  WriteSeed(corpus, "id_file", "last", ReadFile(file));
  assign();
  WriteSeed(corpus, "id_file", "wrapped", ReadFile(file));
  fs::remove_all(directory);
}

void TextSeeds(const fs::path& corpus, const std::string& target,
               const std::vector<std::pair<const char*, std::string>>& seeds) {
  for (const auto& [name, text] : seeds) WriteSeed(corpus, target, name, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivp_fuzz_seeds <corpus directory>\n");
    return 2;
  }
  fs::path corpus = argv[1];
  // Has to come before the framework starts and before the seed functions run, as it creates the
  // work directory and sets the environment variables. It ignores both arguments.
  LLVMFuzzerInitialize(&argc, &argv);
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  kivpInitPersistenceFW(&psm, &nsm);
  KIVLocalEnvironment ev;
  KIVClass* cls = DeclareAllKinds(ev);
  if (cls == nullptr || psm == nullptr) return 1;

  GroupFileSeeds(corpus, psm, cls, "text_group_file", "KIVPAscii", kFuzzTextGroupName, "text.grp");
  GroupFileSeeds(corpus, psm, cls, "binary_group_file", "KIVPBinary", kFuzzBinaryGroupName,
                 "binary.grp");
  TypeCodeSeeds(corpus);
  IdFileSeeds(corpus);
  // The last two strain the parsing: "colons" has more colons than an id needs and the smallest
  // 32-bit offset, "blanks" has an empty group name and an offset with leading blanks, a plus sign
  // and a trailing letter.
  TextSeeds(corpus, "id_string",
            {{"plain", "KIVPAscii:.\\p0000000:0"},
             {"referenced", std::string("KIVPBinary:") + kFuzzTextGroupName + ":12"},
             {"relative", "KIVPAscii:$RELATIVE:4"},
             {"colons", "A:b:c:-2147483648"},
             {"blanks", "KIVPAscii::  +17x"}});
  // The quoted variable names go into the seeds unexpanded, so the expansion takes place when a
  // fuzz target runs them.
  TextSeeds(corpus, "expand_pid_string",
            {{"group", kFuzzTextGroupName},
             {"nested", "\"KIVP_FUZZ_NESTED\"\\tail"},
             {"self", "\"KIVP_FUZZ_SELF\""},
             {"ping", "a\"KIVP_FUZZ_PING\"b"},
             {"long", "\"KIVP_FUZZ_LONG\"\"KIVP_FUZZ_EMPTY\"\"KIVP_FUZZ_LONG\""},
             {"unset", ".\\\"KIVP_FUZZ_UNSET\"\\p0000001"},
             {"plain", ".\\p000001a"}});
  // The status is 1 if any check failed, even though the remaining seeds were written; a wrong
  // command line gives 2.
  return failures == 0 ? 0 : 1;
}
