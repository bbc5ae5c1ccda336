/*
 * Captures a variable's current value, changes the variable, and undoes the change on destruction.
 */
#include "scoped_environment_variable.h"

#include <cstdlib>

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const char* value)
    : name_(name) {
  // Copied before the change, because setenv may invalidate getenv's pointer; an empty previous_
  // means the variable was unset.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}
