// The named roots of a kivp::Store, whichever way they are kept: in a directory's group file
// (face/root_tables.h) or in a database (face/database_roots.h). Internal to face/.
#ifndef KIVP_FACE_ROOTS_H
#define KIVP_FACE_ROOTS_H

#include <string>
#include <string_view>
#include <vector>

namespace kivp::detail {

class Roots {
 public:
  // Each store of the roots joins them while it lives.
  virtual void join() = 0;
  virtual void leave() noexcept = 0;
  // Makes name name target (an id string), keeping every root other processes set. Throws
  // Error.
  virtual void set(std::string_view name, const std::string& target) = 0;
  // The id string that name names, or "" when no root has that name; sees the roots other
  // processes set.
  virtual std::string find(std::string_view name) = 0;
  // Every name, in byte order.
  virtual std::vector<std::string> names() = 0;

 protected:
  ~Roots() = default;
};

}  // namespace kivp::detail

#endif
