// No password of a connection string survives into a text the manager keeps or shows.
#include <gtest/gtest.h>

#include <optional>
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

// Settings libpq reads are never called malformed; the fault of one it cannot read is
// named by its place, with none of its text.
TEST(ConnectionTextTest, AMalformedSettingIsDescribedWithoutItsText) {
  struct Case {
    const char* setting;
    const char* fault;  // how the description begins; nullptr: none
  };
  const Case cases[] = {
      {"host=/tmp dbname=x user=app", nullptr},
      {"dbname='a b' password='it\\'s' port = 5432", nullptr},
      {"host=a,b port=5432,5433 sslmode=require target_session_attrs=read-write", nullptr},
      {"postgresql://app:p%40ss@h1:5432,[::1]:5433/db?sslmode=prefer&application_name=x", nullptr},
      {"postgres://h/db?ssl=true", nullptr},
      {"host=h secretword", "the 2nd option has no '='"},
      {"host=h port=1,2,3", "the number of ports does not match the hosts"},
      {"keepalives_idle=abc", "the value of keepalives_idle is not a number"},
      {"postgresql://[::1/db", "the 1st host's address in brackets has no ']'"},
      {"postgresql://h/d%zz", "the database name has a malformed %-escape"},
      {"postgresql://h/db?sslmode", "the 1st query parameter has no '='"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> fault = kivpMalformedSettingPart(c.setting);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault.has_value()) << c.setting << ": " << fault.value_or("");
    } else {
      EXPECT_EQ(fault.value_or("none").rfind(c.fault, 0), 0U) << c.setting;
    }
  }
}

TEST(ConnectionTextTest, ValuesLibpqQuotesAreMaskedButHostsAndUsersShown) {
  EXPECT_EQ(kivpMaskSettingValues("invalid value: \"Secret\" for \"dbhost\" as \"app\"",
                                  "host=dbhost user=app sslcert=Secret"),
            "invalid value: \"...\" for \"dbhost\" as \"app\"");
}

#else

TEST(ConnectionTextTest, PasswordsAreMaskedAndTheRestKept) {
  GTEST_SKIP() << "built without KIVPPostgres";
}

#endif

}  // namespace
