/*
 * Checks the Markdown export of a conversation and the file name proposed for it. One test
 * compares the export of the shared fixture with a golden file under an English locale. Another
 * exports the same fixture in Simplified Chinese, puts the translated words back, and requires
 * that nothing else differ. A third checks which lines and blocks drop out when fields are blank
 * or absent. The last walks a table of titles through safeMarkdownFileName, ending with the cut of
 * long titles to 200 UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include "Support/PreferenceKeys.h"
#include "Views/Detail/ConversationMarkdown.h"
#include "detail_test_support.h"

namespace tamsel::app {
namespace {

using testing::timedMessage;
using testing::utc;

using testing::exportFixture;
using testing::exportOptions;

TEST(ConversationMarkdown, FixtureMatchesGolden) {
  testing::EnglishLocale locale;
  testing::ScratchPreferences preferences;
  // The language preference is pinned to english in the scratch preferences, so the comparison
  // does not depend on any setting saved before the test.
  preferences->setString(u"appLanguage", "english");
  const QString markdown = markdownExport(exportFixture(), exportOptions());
  EXPECT_EQ(markdown, testing::readFixture("conversation.md"));
}

TEST(ConversationMarkdown, ChineseChangesOnlyChangeKindsAndTokenTexts) {
  testing::EnglishLocale locale;
  testing::ScratchPreferences preferences;
  preferences->setString(u"appLanguage", "english");
  const QString english = markdownExport(exportFixture(), exportOptions());
  ConversationMarkdownOptions inChinese = exportOptions();
  // Only the options' language changes, so every difference between the two exports comes from
  // that one field.
  inChinese.language = AppLanguage::simplifiedChinese;
  QString chinese = markdownExport(exportFixture(), inChinese);
  EXPECT_NE(chinese, english);
  // The fixture's deleted old/build.sh edit reads with its Chinese kind; +0 / -12 are the added
  // and removed counts that exportOptions gives it.
  EXPECT_TRUE(chinese.contains("(已删除, +0 / -12)"));
  // Labels such as Favorite stay in English in the Chinese export; only kinds and token texts are
  // translated.
  EXPECT_TRUE(chinese.contains("- Favorite: Yes"));
  // Put the translated words back: nothing else may differ.
  const QString tokenNoteEnglish =
      "Cursor Agent token values are current context usage or estimates, not a complete "
      "lifetime total after automatic context compression.";
  const QStringList lines = chinese.split(u'\n');
  QStringList restored;
  for (QString line : lines) {
    // Translated lines are replaced whole by their English form. The tokens line reads 1,234
    // because the fixture has 1200 input and 34 output tokens, 1200 + 34 = 1234.
    if (line.startsWith("- Token Note: ")) line = "- Token Note: " + tokenNoteEnglish;
    if (line.startsWith("- Tokens: ")) line = "- Tokens: 1,234 context/est.";
    // Kinds sit inside other lines, such as the file change lines, so they are replaced as
    // substrings on every line.
    line.replace("已删除", "Deleted").replace("已修改", "Modified");
    restored.append(line);
  }
  // Rejoined with the same newline it was split on, the restored text must equal the English
  // export character for character.
  EXPECT_EQ(restored.join(u'\n'), english);
}

TEST(ConversationMarkdown, OptionalLinesAndBlocks) {
  testing::EnglishLocale locale;
  AgentSession s = testing::session();
  // A source path of blanks is still written as it stands, while the blank summary keeps only its
  // heading and the blank note drops its block.
  s.sourcePath = "  ";
  s.summary = "";
  ConversationMarkdownOptions o;
  // A note of whitespace and line breaks alone counts as no note, so no Private Note section is
  // written.
  o.note = "   \n ";
  const QString markdown = markdownExport(s, o);
  const QStringList lines = markdown.split(u'\n');
  EXPECT_TRUE(lines.contains("- Source:   "));
  EXPECT_TRUE(lines.contains("- Loaded Messages: 0"));
  // Default options leave tokens out even though the session may carry token figures.
  EXPECT_FALSE(markdown.contains("- Tokens: "));
  EXPECT_FALSE(markdown.contains("## Private Note"));
  EXPECT_FALSE(markdown.contains("Referenced Files"));
  EXPECT_FALSE(markdown.contains("File Changes"));
  // The empty summary keeps its heading with nothing between its blank lines, and the export ends
  // at the Messages heading because no message is loaded.
  EXPECT_TRUE(markdown.endsWith("## Summary\n\n\n\n## Messages"));

  // Without a source path the Source line goes altogether, not just its value.
  s.sourcePath.reset();
  s.agent = CodeAgent::codex;
  s.inputTokens = 10;
  o.includeTokens = true;
  const QString withTokens = markdownExport(s, o);
  EXPECT_FALSE(withTokens.contains("- Source:"));
  // A Codex session's 10 input tokens read as a plain 10, without the context/est. suffix the
  // Cursor export gets.
  EXPECT_TRUE(withTokens.contains("\n- Tokens: 10\n"));
  // The token note, whose English text speaks of Cursor Agent, is not written for a Codex session.
  EXPECT_FALSE(withTokens.contains("- Token Note: "));

  // A file's count reads with its noun, singular for one.
  const AgentSession mentions = testing::session({
      testing::message("1", MessageRole::user, "fix src/a.rs and docs/b.md"),
      testing::message("2", MessageRole::assistant, "src/a.rs is done"),
  });
  const QStringList files = markdownExport(mentions, o).split(u'\n');
  // src/a.rs is named in both messages, so it counts 2; docs/b.md only in the first, so 1 with the
  // singular noun.
  EXPECT_TRUE(files.contains("- src/a.rs (2 messages)"));
  EXPECT_TRUE(files.contains("- docs/b.md (1 message)"));
}

TEST(SafeMarkdownFileName, KeepsNamesValid) {
  struct Case {
    QString title;
    QString name;
  };
  // Separators, colons and the other listed characters each become '-', blank titles fall back to
  // the default name, and leading dots are dropped; a title of dots and spaces alone falls back
  // too, while a trailing dot after other text stays.
  const Case cases[] = {
      {"Fix: build/test", "Fix- build-test"},
      {"   ", "Tamsel Conversation"},
      {"", "Tamsel Conversation"},
      {"\n", "-"},
      {"???", "---"},
      {"Release notes", "Release notes"},
      {"a\\b|c*d\"e<f>g%h", "a-b-c-d-e-f-g-h"},
      {"tab\there", "tab-here"},
      {"..hidden", "hidden"},
      {". .", "Tamsel Conversation"},
      {"v1.2 notes.", "v1.2 notes."},
  };
  // The title is streamed on failure so the failing case can be told apart.
  for (const Case& c : cases)
    EXPECT_EQ(safeMarkdownFileName(c.title), c.name) << c.title.toStdString();

  // A long title is cut to at most 200 UTF-8 bytes at a character boundary.
  const QString longTitle = QString("é").repeated(150) + QString("x").repeated(150);
  // 150 two-byte é make 300 bytes, so the cut at 200 bytes keeps 100 of them and none of the x's.
  const QString name = safeMarkdownFileName(longTitle);
  EXPECT_LE(name.toUtf8().size(), 200);
  EXPECT_EQ(name, QString("é").repeated(100));
  // 199 one-byte a's and a space fill exactly 200 bytes; the cut falls after the space, which is
  // then trimmed, leaving the 199 a's.
  const QString spaced = QString("a").repeated(199) + " b" + QString("c").repeated(100);
  EXPECT_EQ(safeMarkdownFileName(spaced), QString("a").repeated(199));
}

}  // namespace
}  // namespace tamsel::app
