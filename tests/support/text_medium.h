// Helpers for tests of media: a text medium that is destroyed at the end of its scope,
// whole-file reads and writes, and a readable check of the library's pending exception.
#ifndef KIVP_TESTS_SUPPORT_TEXT_MEDIUM_H
#define KIVP_TESTS_SUPPORT_TEXT_MEDIUM_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fault_injecting_file_system.h"
#include "kiv/environment.h"
#include "kivp/text_file_media.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

// A KIVPAsciiMediaInterface made with kivCreateInstance and ended with kivDestroyObject.
class TextMedium {
 public:
  TextMedium();
  TextMedium(const TextMedium&) = delete;
  TextMedium& operator=(const TextMedium&) = delete;
  ~TextMedium();

  KIVPAsciiMediaInterface* get() const { return medium_; }
  KIVPAsciiMediaInterface* operator->() const { return medium_; }

 private:
  KIVPAsciiMediaInterface* medium_;
};

// The whole contents of a file ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);
// Replaces a file's contents with bytes; false on failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// Success when (category, code) of the library's exception is pending in ev; the message
// names what is pending otherwise.
testing::AssertionResult Raised(Environment* ev, int32_t category, int32_t code);
// Success when nothing is pending in ev.
testing::AssertionResult NothingRaised(Environment* ev);

// A fixture with a text medium on the file "g" of a fresh directory, reached through a
// fault layer over the real file system. Stores do not force to the disk (KIVP_SYNC 0)
// and a file held by another opener is refused at once (KIVP_RETRY 0).
class TextMediumTest : public testing::Test {
 protected:
  // Opens the medium for reading and writing on path_, creating the file when missing.
  void Open();
  // Writes contents into path_, then opens the medium on it.
  void OpenOn(const std::string& contents);
  // What the file holds once the medium has handed everything over.
  std::string Flushed();

  TemporaryDirectory dir_;
  ScopedEnvironmentVariable sync_{"KIVP_SYNC", "0"};
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  std::string path_ = dir_.File("g");
  FaultInjectingFileSystem fileSystem_;
  ScopedFileSystem fileSystemInUse_{&fileSystem_};
  KIVLocalEnvironment ev_;
  TextMedium medium_;  // last: closed before the directory goes
};

#endif
