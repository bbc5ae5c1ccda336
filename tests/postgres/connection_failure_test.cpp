// Why a connection failed, told apart: a malformed setting (the part at fault named, none
// of its text shown), nothing listening, a refused login (never tried again), a missing
// database. Every failure fills kivpPendingMessage, naming the group; no password shows.
#include <gtest/gtest.h>

#include <string>

#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "postgres_fixture.h"

namespace {

struct FailureCase {
  const char* name;
  const char* setting;  // "@" stands for the server's socket directory
  int32_t category;
  int32_t code;
  const char* said;    // the message holds this
  const char* secret;  // and never this
};

const FailureCase kFailureCases[] = {
    {"UnquotedBlankInAValue", "host=@ dbname=postgres user=kivp password=Wrong Pw_123",
     KIVP_FRAMEWORK_ERROR, KIVP_ERR_MALFORMED_SETTING, "KIVP_PG is malformed: the 5th option",
     "Pw_123"},
    {"UnclosedQuote", "host=@ user=kivp password='Secret2", KIVP_FRAMEWORK_ERROR,
     KIVP_ERR_MALFORMED_SETTING, "the value of password has no closing quote", "Secret2"},
    {"UnknownKeyword", "host=@ pasword=Secret3", KIVP_FRAMEWORK_ERROR, KIVP_ERR_MALFORMED_SETTING,
     "the keyword of the 2nd option", "Secret3"},
    {"PortNotANumber", "host=@ port=Wro password=Secret4", KIVP_FRAMEWORK_ERROR,
     KIVP_ERR_MALFORMED_SETTING, "the value of port is not a number", "Wro"},
    {"ValueLibpqRefuses", "host=@ sslmode=Secret5", KIVP_FRAMEWORK_ERROR,
     KIVP_ERR_MALFORMED_SETTING, "the value of sslmode", "Secret5"},
    {"UriBadEscape", "postgresql://kivp:Wr%zzongPw@localhost/postgres", KIVP_FRAMEWORK_ERROR,
     KIVP_ERR_MALFORMED_SETTING, "the password has a malformed %-escape", "zzongPw"},
    {"UriUnknownParameter", "postgresql://kivp@localhost/postgres?passwd=Secret6",
     KIVP_FRAMEWORK_ERROR, KIVP_ERR_MALFORMED_SETTING, "the 1st query parameter", "Secret6"},
    {"NothingListening", "host=@/nowhere dbname=postgres user=kivp password=Secret7",
     KIVP_FRAMEWORK_ERROR, KIVP_ERR_SERVER_UNREACHABLE, "cannot reach the server", "Secret7"},
    {"NoSuchDatabase", "host=@ dbname=kivp_missing user=kivp password=Secret8",
     KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_SUCH_DATABASE, "kivp_missing", "Secret8"},
    {"NoSuchRole", "host=@ dbname=postgres user=nobody_here password=Secret9", KIVP_FRAMEWORK_ERROR,
     KIVP_ERR_LOGIN_REFUSED, "nobody_here", "Secret9"},
    {"WrongPassword", "host=@ dbname=postgres user=kivp_password password=WrongPw_10",
     KIVP_FRAMEWORK_ERROR, KIVP_ERR_LOGIN_REFUSED, "the server refused the login", "WrongPw_10"},
    {"NoPassword", "host=@ dbname=postgres user=kivp_password", KIVP_FRAMEWORK_ERROR,
     KIVP_ERR_LOGIN_REFUSED, "the server refused the login", "right-password"},
};

class ConnectionFailureTest : public PostgresTest {};

TEST_F(ConnectionFailureTest, EachCauseHasItsOwnCodeAndAMessageWithoutTheSetting) {
  PrivateServer* server = postgres_->server();
  ASSERT_TRUE(server->Query(std::string("CREATE ROLE ") + kPasswordUser +
                            " LOGIN PASSWORD 'right-password'"));
  ScopedEnvironmentVariable noPasswordFile("PGPASSFILE", "/nonexistent");
  ScopedEnvironmentVariable noPassword("PGPASSWORD", nullptr);
  for (const FailureCase& each : kFailureCases) {
    SCOPED_TRACE(each.name);
    std::string setting = each.setting;
    size_t at = setting.find('@');
    if (at != std::string::npos && setting.rfind("postgresql://", 0) != 0) {
      setting.replace(at, 1, server->SocketDirectory());
    }
    ScopedEnvironmentVariable database("KIVP_PG", setting.c_str());
    const std::string group = std::string("g") + each.name;
    kivpPersistentStorageMgr->kivpStoreObject(ev_, Make(group, 0, 1));
    EXPECT_TRUE(Raised(ev_, each.category, each.code));
    std::string message = kivpPendingMessage(ev_);
    kivEnvClearException(ev_);
    EXPECT_NE(message.find("KIVPPostgres group " + GroupName(group)), std::string::npos) << message;
    EXPECT_NE(message.find(each.said), std::string::npos) << message;
    EXPECT_EQ(message.find(each.secret), std::string::npos) << message;
    Forget(group);
  }
  // A refused login is not tried again: the server saw one attempt of each.
  std::string log = server->Log();
  size_t attempts = 0;
  for (size_t at = log.find("password authentication failed"); at != std::string::npos;
       at = log.find("password authentication failed", at + 1)) {
    ++attempts;
  }
  EXPECT_EQ(attempts, 1U) << log;
}

}  // namespace
