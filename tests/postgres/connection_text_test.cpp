// No password of a connection string survives into a text the manager keeps or shows.
#include <gtest/gtest.h>

#include <string>

#ifdef KIVP_WITH_POSTGRES
#include "postgres/connection_text.h"
#endif

namespace {

#ifdef KIVP_WITH_POSTGRES

TEST(ConnectionTextTest, PasswordsAreMaskedAndTheRestKept) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"host=db user=app password=s3cret dbname=x", "host=db user=app password=*** dbname=x"},
      {"password = 's3 cr\\'et' host=db", "password=*** host=db"},
      {"PassWord=abc", "PassWord=***"},
      {"postgresql://app:s3cret@db.example:5432/x", "postgresql://app:***@db.example:5432/x"},
      {"postgres://app@db/x?password=s3cret&sslmode=require",
       "postgres://app@db/x?password=***&sslmode=require"},
      {"FATAL: password authentication failed for user \"app\"",
       "FATAL: password authentication failed for user \"app\""},
      {"host=db mypassword=kept", "host=db mypassword=kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(kivpRedactConnectionText(c.text), c.shown) << c.text;
}

#else

TEST(ConnectionTextTest, PasswordsAreMaskedAndTheRestKept) {
  GTEST_SKIP() << "built without KIVPPostgres";
}

#endif

}  // namespace
