// The fuzz drivers. Each takes arbitrary bytes as the outside input of one reader, drives
// that reader through its paths, checks what must hold whatever the bytes are (aborting
// with a message when it does not, which a fuzzer reports as a crash), and leaves memory
// and the work directory as it found them: every object made is destroyed, every group
// unregistered, and the calling thread's sets in the storage manager are empty again.
//
// The drivers work in the directory that KIVP_FUZZ_DIR names and need the settings of
// FuzzSettings in force; the fuzz targets (fuzz/) set them once for the process, the
// regression test (tests/fuzz_regression_test.cpp) for each replayed input.
#ifndef KIVP_TESTS_SUPPORT_FUZZ_DRIVERS_H
#define KIVP_TESTS_SUPPORT_FUZZ_DRIVERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzSetting {
  std::string name;
  std::string value;
};

// The environment variables the drivers need, for the work directory workDirectory
// (an existing, empty directory): the directory itself, quick refusals of held files, no
// forcing to the disk, a persistence directory inside it, and variables for
// kivpExpandPidString, among them some that refer to themselves or to each other.
std::vector<FuzzSetting> FuzzSettings(const std::string& workDirectory);

// The group names the group-file drivers read their input under, as a reference to the
// work directory that the group file media expand.
extern const char kFuzzTextGroupName[];    // "KIVP_FUZZ_DIR"\text.grp
extern const char kFuzzBinaryGroupName[];  // "KIVP_FUZZ_DIR"\binary.grp

// A text (KIVPAscii) or binary (KIVPBinary) group file: the bytes become the group's file;
// its header, TOC and entries are read, objects looked for, the group read into shells,
// every listed object restored through the storage manager (its data into AllKinds or
// whatever class the record names), one restored object stored back and read again
// (it must come back unchanged, and the file must then parse with the independent
// reader of tests/support/text_group_file.h or binary_group_file.h), and one object
// deleted.
void FuzzTextGroupFile(const uint8_t* data, size_t size);
void FuzzBinaryGroupFile(const uint8_t* data, size_t size);
// What the library makes of a group file, for the differential target: the bytes become
// the group's file (text is KIVPAscii, otherwise KIVPBinary) and each offset is restored
// through the storage manager from an empty memory; memory is put back afterwards.
struct LibraryRestore {
  int32_t offset = 0;
  bool restored = false;
  int32_t category = 0;  // of the exception raised, when not restored
  int32_t code = 0;
};
std::vector<LibraryRestore> RestoreFromGroupFile(bool text, const uint8_t* data, size_t size,
                                                 const std::vector<int32_t>& offsets);
// getTypeCodeFromBuf; a type code read back must give the same bytes again.
void FuzzTypeCodeBuffer(const uint8_t* data, size_t size);
// kivutSetIdString of KIVPPersistentId against the id string's grammar; the parts must
// survive kivpBuildIdString and a second parse.
void FuzzIdString(const uint8_t* data, size_t size);
// kivpExpandPidString against a model of its contract.
void FuzzExpandPidString(const uint8_t* data, size_t size);
// The bytes become the id file "kivplast.id"; KIVPIdAssigner::kivpGetSystemAssignedId
// must hand out the group its record names and write back the record of the next value.
void FuzzIdFile(const uint8_t* data, size_t size);

#endif
