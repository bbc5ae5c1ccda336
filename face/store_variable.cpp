#include "face/store_variable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#include "framework/store_variables.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/store.hpp"

namespace kivp::detail {

namespace {

constexpr char kNameFile[] = "kivpstore.name";
constexpr char kPrefix[] = "KIVPSTORE_";
constexpr std::size_t kDigits = 16;

bool WellFormed(const std::string& name) {
  const std::size_t prefix = sizeof kPrefix - 1;
  if (name.size() != prefix + kDigits || name.compare(0, prefix, kPrefix) != 0) return false;
  for (std::size_t i = prefix; i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The first line of the name file; nothing when there is no such file. Never through a
// symbolic link at its name, and only from a regular file (reading a FIFO could wait for
// ever).
std::optional<std::string> ReadName(const std::string& path) {
  int handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle == -1) {
    if (errno == ENOENT) return std::nullopt;
    fail(KIVP_SYSTEM_ERROR, errno, "store name file " + path);
  }
  struct stat status {};
  char bytes[64];
  ssize_t got = ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode)
                    ? ::read(handle, bytes, sizeof bytes)
                    : -1;
  ::close(handle);
  std::string text(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
  std::string name = text.substr(0, text.find_first_of("\r\n"));
  if (!WellFormed(name)) {
    fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING, "store name file " + path + " is damaged");
  }
  return name;
}

std::string FreshName() {
  std::random_device device;
  std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return kPrefix + std::string(digits);
}

// Puts a fresh name in place unless another process did first: the file is written whole
// beside it and linked to its name, which fails when the name is taken. False when the
// directory may not be written.
bool MakeName(const std::string& directory, const std::string& path) {
  static std::atomic<unsigned> made{0};
  const std::string written =
      path + ".new." + std::to_string(::getpid()) + "." + std::to_string(made.fetch_add(1));
  int handle = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (handle == -1) return false;
  const std::string line = FreshName() + "\n";
  bool whole = ::write(handle, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
               ::fsync(handle) == 0;
  ::close(handle);
  bool linked = whole && (::link(written.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(written.c_str());
  if (!linked) return false;
  // The name must outlast a crash: the groups named through it are unreadable without it.
  int parent = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent != -1) {
    ::fsync(parent);
    ::close(parent);
  }
  return true;
}

}  // namespace

StoreVariable::StoreVariable(const std::string& directory) : prefix_(directory) {
  const std::string path = directory + "/" + kNameFile;
  std::optional<std::string> name = ReadName(path);
  if (!name && MakeName(directory, path)) name = ReadName(path);
  if (!name) return;
  std::string bound = kivpBindStoreVariable(*name, directory);
  std::error_code error;
  if (bound != directory && !std::filesystem::equivalent(bound, directory, error)) {
    kivpUnbindStoreVariable(*name);
    fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING,
         "store " + directory + " is a copy of " + bound +
             ", which a store of this process has open");
  }
  name_ = *name;
  prefix_ = "\"" + name_ + "\"";
}

StoreVariable::~StoreVariable() {
  if (!name_.empty()) kivpUnbindStoreVariable(name_);
}

}  // namespace kivp::detail

namespace kivp {

std::optional<std::pair<std::string, std::string>> store_variable(std::string_view directory) {
  std::error_code error;
  std::string place =
      std::filesystem::absolute(std::filesystem::path(directory), error).lexically_normal();
  while (place.size() > 1 && place.back() == '/') place.pop_back();
  std::optional<std::string> name = detail::ReadName(place + "/" + detail::kNameFile);
  if (!name) return std::nullopt;
  return std::make_pair(*name, place);
}

}  // namespace kivp
