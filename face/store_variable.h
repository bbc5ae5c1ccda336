// The variable through which a store's group names reach its directory, so that a copied
// or moved directory keeps working: group names read "\"KIVPSTORE_<16 hex digits>\"\p0000003",
// and every store open on the directory binds the variable to it. The variable's name is
// kept in the file "kivpstore.name" of the directory, made when a store first opens it.
// Internal to face/.
#ifndef KIVP_FACE_STORE_VARIABLE_H
#define KIVP_FACE_STORE_VARIABLE_H

#include <string>

namespace kivp::detail {

// Binds the variable of directory (absolute) while it lives. A directory whose name file
// cannot be made (a read-only directory) has no variable: its groups are named by the
// directory itself, as before. Throws Error KIVP_ERR_BAD_ID_STRING for a damaged name file,
// and for a directory whose variable stands for another directory of this process (a copy
// open beside its original: their objects would share names in memory).
class StoreVariable {
 public:
  explicit StoreVariable(const std::string& directory);
  StoreVariable(const StoreVariable&) = delete;
  StoreVariable& operator=(const StoreVariable&) = delete;
  ~StoreVariable();

  // What new group names begin with: the quoted variable, or the directory.
  const std::string& group_prefix() const { return prefix_; }

 private:
  std::string name_;  // empty: no variable
  std::string prefix_;
};

}  // namespace kivp::detail

#endif
