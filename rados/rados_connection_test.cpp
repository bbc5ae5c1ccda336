// The setting KIVP_RADOS: its words, defaults and refusals.
#include <gtest/gtest.h>

#include <string>

#include "rados/rados_connection.h"

namespace {

// The second text gives all six keys out of order with extra blanks around them, so it checks that
// order and spacing do not matter and that each value lands in its own field.
TEST(RadosSettingTest, WordsSetTheirFieldsAndTheRestKeepDefaults) {
  KIVPRadosSetting setting;
  std::string why;
  ASSERT_TRUE(kivpParseRadosSetting("pool=p", &setting, &why)) << why;
  EXPECT_EQ(setting.pool, "p");
  EXPECT_EQ(setting.conf, "");
  EXPECT_EQ(setting.name, "client.admin");
  EXPECT_EQ(setting.nameSpace, "");
  EXPECT_EQ(setting.timeoutSeconds, 30);
  EXPECT_EQ(setting.leaseSeconds, 30);
  ASSERT_TRUE(kivpParseRadosSetting(
      "  conf=/etc/c.conf   name=client.kivp pool=q namespace=ns timeout=3 lease=7 ", &setting,
      &why))
      << why;
  EXPECT_EQ(setting.pool, "q");
  EXPECT_EQ(setting.conf, "/etc/c.conf");
  EXPECT_EQ(setting.name, "client.kivp");
  EXPECT_EQ(setting.nameSpace, "ns");
  EXPECT_EQ(setting.timeoutSeconds, 3);
  EXPECT_EQ(setting.leaseSeconds, 7);
}

// The parser fills a local copy and assigns it only on success, so a refused text must leave the
// caller's struct as it was; the pool preset to "unchanged" shows that.
TEST(RadosSettingTest, BadWordsAreRefusedNamingThem) {
  struct Case {
    const char* text;
    const char* named;  // what the reason quotes
  };
  // The first two texts fail only after their last word, for want of a pool. "timeout=0" is all
  // digits but below 1, while "3s" and "-1" stop at a character that is no digit.
  const Case cases[] = {
      {"", "no pool"},
      {"conf=/c", "no pool"},
      {"pool=", "'pool='"},
      {"pool=p colour=blue", "'colour=blue'"},
      {"pool=p timeout=0", "'timeout=0'"},
      {"pool=p timeout=3s", "'timeout=3s'"},
      {"pool=p lease=-1", "'lease=-1'"},
      {"pool=p lease", "'lease'"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.text);
    KIVPRadosSetting setting;
    setting.pool = "unchanged";
    std::string why;
    EXPECT_FALSE(kivpParseRadosSetting(bad.text, &setting, &why));
    EXPECT_NE(why.find(bad.named), std::string::npos) << why;
    EXPECT_EQ(setting.pool, "unchanged");
  }
}

}  // namespace
