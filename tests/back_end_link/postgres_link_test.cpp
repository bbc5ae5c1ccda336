// A program that links kivp::postgres but refers to none of its symbols, as one that names
// the manager in identifiers only ("KIVPPostgres:orders:0"): loading it made the classes.
#include <gtest/gtest.h>

#include "kiv/class.h"

namespace {

TEST(BackEndLinkTest, LinkingThePostgresLibraryMakesItsClassesKnown) {
  for (const char* name : {"KIVPPostgres", "KIVPPostgresIdAssigner"}) {
    KIVClass* cls = kivLookupClassByName(name);
    ASSERT_NE(cls, nullptr) << name;
    EXPECT_NE(cls->kivParentClass(), nullptr) << name;
  }
}

}  // namespace
