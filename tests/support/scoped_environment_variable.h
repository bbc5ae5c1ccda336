// Sets (or unsets) an environment variable for the lifetime of a scope and restores the
// value it had before. For tests, on the test's main thread.
#ifndef KIVP_TESTS_SUPPORT_SCOPED_ENVIRONMENT_VARIABLE_H
#define KIVP_TESTS_SUPPORT_SCOPED_ENVIRONMENT_VARIABLE_H

#include <optional>
#include <string>

class ScopedEnvironmentVariable {
 public:
  // value null: the variable is unset.
  ScopedEnvironmentVariable(const char* name, const char* value);
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  ~ScopedEnvironmentVariable();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

#endif
