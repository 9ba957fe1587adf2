/*
 * Tests the English-to-Chinese text table and the lookup over it. It checks the table's size,
 * unique keys and placeholders, and that lookup is exact. It also checks which language the system
 * setting picks, that the stored language is read at each call, and that texts with no row are
 * recorded. lookedUpTexts scans the app's sources with regular expressions for each literal handed
 * to a lookup, so a text added to a view without a Chinese row fails a test.
 */
#include "Support/L10n.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "Support/AppLanguage.h"
#include "Support/L10nTable.h"
#include "Support/PreferenceKeys.h"
#include "app_test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {
namespace l10n_test {

// Both helpers index kL10nPairs without a bound check; callers keep i below kL10nPairCount.
QString english(std::size_t i) { return QString::fromUtf16(kL10nPairs[i].english); }
QString chinese(std::size_t i) { return QString::fromUtf16(kL10nPairs[i].chinese); }

// The table opens with the 287 rows every interface text started from; the
// rows after them name the texts the views added since.
constexpr std::size_t kFirstRows = 287;

TEST(L10nTable, HasTheFullTableWithUniqueKeysAndMatchingPlaceholders) {
  // The first row and the last row of the first block are pinned, so rows inserted before or
  // within that block are caught.
  ASSERT_GE(kL10nPairCount, kFirstRows);
  EXPECT_EQ(english(0), "Add History Location");
  EXPECT_EQ(english(kFirstRows - 1), "You are using Tamsel %@.");

  QSet<QString> keys;
  QSet<QString> lowerCased;
  // "%@" and "%d" for the first rows' formats, "%1".."%9" for Qt's.
  const QRegularExpression placeholder(QStringLiteral("%[@d1-9]"));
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
    if (i < kFirstRows) lowerCased.insert(key.toLower());
    EXPECT_FALSE(value.isEmpty()) << key.toStdString();
    // Placeholders must appear in the same order and number in both texts, so a translation cannot
    // swap %1 and %2 or drop one.
    EXPECT_EQ(placeholders(value), placeholders(key)) << key.toStdString();
    // A key containing the app's name must keep that name untranslated in its value.
    if (key.contains("Tamsel")) {
      EXPECT_TRUE(value.contains("Tamsel")) << key.toStdString();
    }
  }
  // Fourteen of the first keys differ from another only in letter case; all
  // are kept.
  EXPECT_EQ(static_cast<qsizetype>(kFirstRows) - lowerCased.size(), 14);
}

// Lookup needs an exact key, so messages and Messages reach different rows. A text with no row
// comes back unchanged, and English always returns the key itself.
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
      // The sidebar's section and the yearly heatmap title ("2025 年活动").
      {"Home", "首页"},
      {"activity", "年活动"},
      {"Files", "文件"},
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

// Placeholders come back as they are, for the caller to fill with replace, and several %@ keep
// their left-to-right order.
TEST(L10n, FormatsKeepTheirPlaceholdersInPlace) {
  const QString format =
      L10n::text(QStringLiteral("You are using Tamsel %@."), AppLanguage::simplifiedChinese);
  EXPECT_EQ(format, "你正在使用 Tamsel %@。");
  EXPECT_EQ(QString(format).replace("%@", "1.2.0"), "你正在使用 Tamsel 1.2.0。");
  EXPECT_EQ(L10n::text(QStringLiteral("Tamsel %@ is available. You are using %@."),
                       AppLanguage::simplifiedChinese),
            "Tamsel %@ 已可用。你当前使用的是 %@。");
}

// Only the first preferred language counts: any zh tag, in any script, region or letter case,
// gives zh, and anything else, an empty list included, gives en.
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

// With a Chinese first language, system gives a Chinese locale in Simplified Han script, as
// simplifiedChinese always does.
TEST(AppLanguage, LocaleIsSimplifiedChineseOrEnglish) {
  platform::ScopedPreferredLanguages languages({"zh-Hans-CN"});
  const QLocale system = locale(AppLanguage::system);
  EXPECT_EQ(system.language(), QLocale::Chinese);
  EXPECT_EQ(system.script(), QLocale::SimplifiedHanScript);
  EXPECT_EQ(locale(AppLanguage::english).language(), QLocale::English);
  EXPECT_EQ(locale(AppLanguage::simplifiedChinese).script(), QLocale::SimplifiedHanScript);
}

// L10n::language() reads the stored value on every call, so a change shows at once; an absent key
// or an unknown name such as chinese falls back to system.
TEST(L10n, TheStoredLanguageIsReadAfreshAtEachCall) {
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
    EXPECT_EQ(L10n::text(key, L10n::language()), QString(c.expected))
        << c.stored.value_or("<absent>").toStdString();
  }
  // With system stored, the answer follows the preferred languages in force at the time of the
  // call.
  platform::ScopedPreferredLanguages chineseSystem({"zh-CN"});
  preferences->setString(PreferenceKeys::appLanguage, "system");
  EXPECT_EQ(L10n::text(key, L10n::language()), "刷新索引");
}

// AppLanguageDefault keeps the first value it reads and ignores later changes, while
// L10n::language() sees the new stored value at once.
TEST(AppLanguage, WindowDefaultKeepsTheFirstValueRead) {
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "english");
  AppLanguageDefault windowDefault;
  EXPECT_EQ(windowDefault.value(*preferences), AppLanguage::english);
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  EXPECT_EQ(windowDefault.value(*preferences), AppLanguage::english);
  EXPECT_EQ(L10n::text("Refresh Index", L10n::language()), "刷新索引");
}

// Every English text the app's sources hand to the table, in the forms the
// views write a lookup: L10n::text of a literal, a key kept on a widget by
// setLabel, the views' local helpers (text, lookup) taking a literal or a
// choice between two, and the menus' English names. Texts chosen at run time from a model
// (tab and chip titles, match kinds) are caught by the screens test instead.
QMap<QString, QString> lookedUpTexts() {
  // A string literal, bare, prefixed with u, or inside QStringLiteral( or QString::fromUtf8(; its
  // body, escapes included, is the second capture group, the whole literal the first.
  const QString literal =
      QStringLiteral(R"re(((?:QStringLiteral\(|QString::fromUtf8\(|u)?"((?:[^"\\\n]|\\.)*)"))re");
  // Plain text( and lookup( are matched too, so the views' local helpers count; the literal's body
  // is capture 2.
  const QRegularExpression call(QStringLiteral(R"re(\b(?:L10n::text|text|lookup)\(\s*)re") +
                                literal);
  // The key is the second argument; the first may hold calls of its own.
  const QRegularExpression kept(
      QStringLiteral(R"re(\bsetLabel\((?:[^;,()]|\((?:[^()]|\([^()]*\))*\))*,\s*)re") + literal);
  // A ternary inside the call, such as text(flag ? "On" : "Off"), repeats the literal's two
  // groups, so captures 2 and 4 are the two branches' bodies, On and Off.
  const QRegularExpression choice(QStringLiteral(R"re(\b(?:L10n::text|text)\([^;()]*\?\s*)re") +
                                  literal + QStringLiteral(R"re(\)?\s*:\s*)re") + literal);
  const QRegularExpression menuText(
      QStringLiteral(R"re(\baction\(\w+,\s*"[^"]*",\s*"((?:[^"\\]|\\.)*)"\))re"));
  const QRegularExpression menuTitle(
      QStringLiteral(R"re(texts_\.append\(\{\w+,\s*QStringLiteral\("((?:[^"\\]|\\.)*)"\))re"));
  const QRegularExpression escape(QStringLiteral(R"re(\\u([0-9A-Fa-f]{4})|\\(["\\]))re"));
  const auto unescape = [&](QString text) {
    QString out;
    qsizetype at = 0;
    for (auto it = escape.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      out += text.mid(at, m.capturedStart() - at);
      out += m.captured(1).isEmpty() ? m.captured(2)
                                     : QString(QChar(m.captured(1).toUShort(nullptr, 16)));
      at = m.capturedEnd();
    }
    return out + text.mid(at);
  };

  // QMap keeps the texts sorted, so missing rows are reported in text order.
  QMap<QString, QString> found;  // text -> where it was first seen
  QDirIterator files(QStringLiteral(TAMSEL_APP_SOURCE_DIR), {"*.cpp", "*.h"}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    // A file that cannot be opened is skipped without failing the test.
    if (!file.open(QIODevice::ReadOnly)) continue;
    int lineNumber = 0;
    // Each line is matched on its own, so a lookup whose call and literal sit on different lines
    // is not found.
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
      ++lineNumber;
      const QString where =
          path.mid(path.indexOf("/app/") + 1) + u':' + QString::number(lineNumber);
      // Empty literals are ignored, and only the first place each unescaped text appears is kept.
      const auto note = [&](const QString& text) {
        if (!text.isEmpty() && !found.contains(unescape(text))) found.insert(unescape(text), where);
      };
      for (const auto* pattern : {&call, &kept})
        for (auto it = pattern->globalMatch(line); it.hasNext();) note(it.next().captured(2));
      for (auto it = choice.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        note(m.captured(2));
        note(m.captured(4));
      }
      for (const auto* pattern : {&menuText, &menuTitle})
        for (auto it = pattern->globalMatch(line); it.hasNext();) note(it.next().captured(1));
    }
  }
  return found;
}

TEST(L10nTable, EveryTextTheSourcesLookUpHasAChineseRow) {
  const QMap<QString, QString> texts = lookedUpTexts();
  // The scan itself must see the lookups it exists for.
  for (const char* known : {"Refresh Index", "Search messages in this session", "Not indexed yet",
                            "&Help", "Project Memory", "%1 of %2 shown"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(known))) << known;
  QSet<QString> keys;
  for (std::size_t i = 0; i < kL10nPairCount; ++i) keys.insert(english(i));
  for (auto it = texts.cbegin(); it != texts.cend(); ++it)
    EXPECT_TRUE(keys.contains(it.key())) << "no Chinese row for \"" << it.key().toStdString()
                                         << "\" (" << it.value().toStdString() << ")";
}

TEST(L10n, UntranslatedTextsAreNamedOnceAndOnlyInChinese) {
  // takeUntranslated returns the pending list and empties it, so this first call clears what
  // earlier lookups left.
  L10n::takeUntranslated();
  L10n::text(QStringLiteral("Refresh Index"), AppLanguage::simplifiedChinese);
  L10n::text(QStringLiteral("Not a row"), AppLanguage::english);
  L10n::text(QStringLiteral("Not a row either"), AppLanguage::simplifiedChinese);
  L10n::text(QStringLiteral("Not a row either"), AppLanguage::simplifiedChinese);
  // English lookups and texts with a row are not recorded, and a text missed twice is recorded
  // once.
  EXPECT_EQ(L10n::takeUntranslated(), QStringList{"Not a row either"});
  EXPECT_TRUE(L10n::takeUntranslated().isEmpty());
}

}  // namespace l10n_test
}  // namespace
}  // namespace tamsel::app
