#include "Support/L10n.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "Support/AppLanguage.h"
#include "Support/L10nTable.h"
#include "Support/PreferenceKeys.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

QString english(std::size_t i) { return QString::fromUtf16(kL10nPairs[i].english); }
QString chinese(std::size_t i) { return QString::fromUtf16(kL10nPairs[i].chinese); }

TEST(L10nTable, HasTheFullTableWithUniqueKeysAndMatchingPlaceholders) {
  ASSERT_EQ(kL10nPairCount, 287u);
  EXPECT_EQ(english(0), "Add History Location");
  EXPECT_EQ(english(286), "You are using Tamsel %@.");

  QSet<QString> keys;
  QSet<QString> lowerCased;
  const QRegularExpression placeholder(QStringLiteral("%[@d]"));
  const auto placeholders = [&](const QString& text) {
    QStringList out;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) out.append(it.next().captured());
    return out;
  };
  for (std::size_t i = 0; i < kL10nPairCount; ++i) {
    const QString key = english(i);
    const QString value = chinese(i);
    EXPECT_FALSE(keys.contains(key)) << key.toStdString();
    keys.insert(key);
    lowerCased.insert(key.toLower());
    EXPECT_FALSE(value.isEmpty()) << key.toStdString();
    EXPECT_EQ(placeholders(value), placeholders(key)) << key.toStdString();
    if (key.contains("Tamsel")) {
      EXPECT_TRUE(value.contains("Tamsel")) << key.toStdString();
    }
  }
  // Fourteen keys differ from another only in letter case; all are kept.
  EXPECT_EQ(keys.size() - lowerCased.size(), 14);
}

TEST(L10n, TextLooksUpExactlyInChineseAndPassesEnglishThrough) {
  const struct {
    const char* key;
    const char* zh;
  } cases[] = {
      {"Refresh Index", "刷新索引"},
      {"%d findings", "%d 条风险"},
      {"System", "跟随系统"},
      {"messages", "条消息"},
      {"Messages", "消息"},
      {"tokens", "Token"},
      {"Tokens", "Token"},
      {"Path copied", "路径已复制"},
      {"path copied", "路径已复制"},
      {"Insights", "概览"},
      {"Setup", "设置引导"},
      {"MCP", "MCP"},
      {"apply_patch", "apply_patch"},
      {"Check for Updates...", "检查更新..."},
      {"Archive Session", "归档会话"},
      // Not in the table: a session title, a key with an extra space, without
      // its final full stop, or in another letter case.
      {"Fix the login page", "Fix the login page"},
      {"Refresh  Index", "Refresh  Index"},
      {"Index folder is not available", "Index folder is not available"},
      {"refresh index", "refresh index"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L10n::text(c.key, AppLanguage::simplifiedChinese), QString(c.zh)) << c.key;
    EXPECT_EQ(L10n::text(c.key, AppLanguage::english), QString(c.key)) << c.key;
  }
}

TEST(L10n, FormatsKeepTheirPlaceholdersInPlace) {
  const QString format =
      L10n::text(QStringLiteral("You are using Tamsel %@."), AppLanguage::simplifiedChinese);
  EXPECT_EQ(format, "你正在使用 Tamsel %@。");
  EXPECT_EQ(QString(format).replace("%@", "1.2.0"), "你正在使用 Tamsel 1.2.0。");
  EXPECT_EQ(L10n::text(QStringLiteral("Tamsel %@ is available. You are using %@."),
                       AppLanguage::simplifiedChinese),
            "Tamsel %@ 已可用。你当前使用的是 %@。");
}

TEST(AppLanguage, SystemFollowsTheFirstPreferredLanguage) {
  const struct {
    QStringList preferred;
    const char* code;
  } cases[] = {
      {{"zh-Hant-TW", "en-US"}, "zh"}, {{"zh-HK"}, "zh"}, {{"ZH-hans"}, "zh"},
      {{"en-GB", "zh-Hans"}, "en"},    {{"ja-JP"}, "en"}, {{}, "en"},
  };
  for (const auto& c : cases) {
    platform::ScopedPreferredLanguages languages(c.preferred);
    const std::string label = c.preferred.join(',').toStdString();
    EXPECT_EQ(languageCode(AppLanguage::system), c.code) << label;
    EXPECT_EQ(languageCode(AppLanguage::english), "en") << label;
    EXPECT_EQ(languageCode(AppLanguage::simplifiedChinese), "zh") << label;
    const QString expected = QString(c.code) == "zh" ? "刷新索引" : "Refresh Index";
    EXPECT_EQ(L10n::text("Refresh Index", AppLanguage::system), expected) << label;
  }
}

TEST(AppLanguage, LocaleIsSimplifiedChineseOrEnglish) {
  platform::ScopedPreferredLanguages languages({"zh-Hans-CN"});
  const QLocale system = locale(AppLanguage::system);
  EXPECT_EQ(system.language(), QLocale::Chinese);
  EXPECT_EQ(system.script(), QLocale::SimplifiedHanScript);
  EXPECT_EQ(locale(AppLanguage::english).language(), QLocale::English);
  EXPECT_EQ(locale(AppLanguage::simplifiedChinese).script(), QLocale::SimplifiedHanScript);
}

TEST(L10n, ResolveReadsTheStoredPreferenceAtEachCall) {
  testing::ScratchPreferences preferences;
  platform::ScopedPreferredLanguages languages({"en-US"});
  const QString key = QStringLiteral("Refresh Index");
  const struct {
    std::optional<QString> stored;
    const char* expected;
  } cases[] = {
      {std::nullopt, "Refresh Index"},        // absent: system, which is English here
      {QString("chinese"), "Refresh Index"},  // no such case: system
      {QString("simplifiedChinese"), "刷新索引"},
      {QString("english"), "Refresh Index"},
  };
  for (const auto& c : cases) {
    if (c.stored)
      preferences->setString(PreferenceKeys::appLanguage, *c.stored);
    else
      preferences->remove(PreferenceKeys::appLanguage);
    EXPECT_EQ(L10n::resolve(key), QString(c.expected))
        << c.stored.value_or("<absent>").toStdString();
  }
  platform::ScopedPreferredLanguages chineseSystem({"zh-CN"});
  preferences->setString(PreferenceKeys::appLanguage, "system");
  EXPECT_EQ(L10n::resolve(key), "刷新索引");
}

TEST(AppLanguage, WindowDefaultKeepsTheFirstValueRead) {
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "english");
  AppLanguageDefault windowDefault;
  EXPECT_EQ(windowDefault.value(*preferences), AppLanguage::english);
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  EXPECT_EQ(windowDefault.value(*preferences), AppLanguage::english);
  EXPECT_EQ(L10n::resolve("Refresh Index"), "刷新索引");
}

}  // namespace
}  // namespace tamsel::app
