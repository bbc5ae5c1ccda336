// A fresh directory for one test, removed with everything in it at the end of its scope.
#ifndef KIVP_TESTS_SUPPORT_TEMPORARY_DIRECTORY_H
#define KIVP_TESTS_SUPPORT_TEMPORARY_DIRECTORY_H

#include <string>

class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  // The directory's path, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif
