// Internal: the variables through which the group names of open stores reach their
// directories. The expansion of group names reads this table before the process
// environment: each store needs a value of its own, and setting the environment is not
// safe beside threads that read it.
#ifndef KIVP_FRAMEWORK_STORE_VARIABLES_H
#define KIVP_FRAMEWORK_STORE_VARIABLES_H

#include <string>

// Binds name to directory unless it stands for a directory already; either way counts one
// more binder and returns the directory name stands for now.
std::string kivpBindStoreVariable(const std::string& name, const std::string& directory);
// Counts one binder less; the last one removes the variable.
void kivpUnbindStoreVariable(const std::string& name);
// Whether name is bound, with its directory in *directory.
bool kivpStoreVariableValue(const std::string& name, std::string* directory);

#endif
