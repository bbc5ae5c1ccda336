// Internal: the expansion of variable references in group names, saying why it failed.
#ifndef KIVP_FRAMEWORK_EXPAND_PID_STRING_H
#define KIVP_FRAMEWORK_EXPAND_PID_STRING_H

#include <cstdint>
#include <string>

// kivpExpandPidString, which it serves; when the expansion fails and failure is given,
// *failure says why, naming the variable and the group name ("variable STORE in group name
// \"STORE\"/orders is not set").
char* kivpExpandPidStringExplained(const char* name, int16_t* result, std::string* failure);

#endif
