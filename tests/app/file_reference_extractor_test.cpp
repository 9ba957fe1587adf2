#include <gtest/gtest.h>

#include <QRegularExpression>
#include <chrono>
#include <random>

#include "Models/FileReferenceExtractor.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;

QStringList regexMatches(const QRegularExpression& expression, const QString& text) {
  QStringList out;
  auto it = expression.globalMatch(text);
  while (it.hasNext()) out.append(it.next().captured(0));
  return out;
}

TEST(FileReferenceExtractor, FindsPathsWithAnExtensionAfterAFolderOrRoot) {
  const struct {
    const char* text;
    QStringList expected;
  } cases[] = {
      {"See src/app.js:42:7, then (docs/Guide.md).", {"src/app.js:42:7", "docs/Guide.md"}},
      {"app.js alone, foo/bar without extension", {}},
      {"~/notes.md and /etc/hosts.conf", {"~/notes.md", "/etc/hosts.conf"}},
      {"./src/a.rs ../lib/util.md .github/ci.yml",
       {"./src/a.rs", "../lib/util.md", ".github/ci.yml"}},
      {"\"a/b.c\" 'x/y.z' `m/n.o`; [p/q.r]", {"a/b.c", "x/y.z", "m/n.o", "p/q.r"}},
      {"a/b.c:1:2:3 a/b.c:", {"a/b.c:1:2", "a/b.c"}},
      {"dir/file.tar.gz dir/v1.2", {"dir/file.tar.gz", "dir/v1.2"}},
      {"dir/name.abcdefghijklmn", {"dir/name.abcdefghijkl"}},  // extension of at most 12
      {"https://example.com/a/b.html?x=1", {}},
      {"https://x.io/p?file=src/main.rs", {"src/main.rs"}},
      {"\u00E9:a/b.md ~~a/b.md x/y.md.", {"x/y.md"}},  // no start right after ":" or "~"
      {"+a/b.md @c/d.md -e/f.md", {"+a/b.md", "c/d.md", "-e/f.md"}},
      {"路径 src/中文.md src/ok.md", {"src/ok.md"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileReferenceExtractor::matches(QString(c.text)), c.expected) << c.text;
}

TEST(FileReferenceExtractor, AgreesWithTheExpressionOnGeneratedText) {
  const QRegularExpression expression(QString::fromUtf16(FileReferenceExtractor::pattern));
  ASSERT_TRUE(expression.isValid());
  // Short texts over the characters that decide matches, so every branch of
  // the expression (look-behind, the four prefixes, back-tracking into the
  // body, extension length, line and column) is hit many times.
  const QString alphabet = QStringLiteral("ab9._-/~:+@%= \n\"x1.//..:0é");
  std::mt19937 random(20240611);
  std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 28);
  for (int i = 0; i < 20000; ++i) {
    QString text;
    for (int n = length(random); n > 0; --n) text.append(alphabet[pick(random)]);
    ASSERT_EQ(FileReferenceExtractor::matches(text), regexMatches(expression, text))
        << text.toStdString();
  }
}

TEST(FileReferenceExtractor, CountsMessagesNotMentionsAndOrdersByCountThenName) {
  const QList<ConversationMessage> messages{
      message("1", MessageRole::assistant, "src/b.md src/b.md src/b.md and src/A.md"),
      message("2", MessageRole::user, "src/b.md, src/c.md, src/a.md"),
      message("3", MessageRole::tool, "nothing here"),
  };
  testing::EnglishLocale english;
  const auto references = FileReferenceExtractor::references(messages);
  ASSERT_EQ(references.size(), 4);
  EXPECT_EQ(references[0], (SessionFileReference{"src/b.md", 2}));
  // Paths that differ only in case are separate entries; equal counts are in
  // case-insensitive order.
  EXPECT_EQ(references[3], (SessionFileReference{"src/c.md", 1}));
  QStringList middle{references[1].path, references[2].path};
  middle.sort(Qt::CaseInsensitive);
  EXPECT_EQ(middle, (QStringList{"src/A.md", "src/a.md"}));
  EXPECT_TRUE(FileReferenceExtractor::references({}).isEmpty());
}

TEST(FileReferenceExtractor, StaysLinearOnLongRunsOfPathCharacters) {
  // Base64 blobs and minified code are single runs of path characters with
  // many possible starts; an engine that re-scans the run from every start is
  // quadratic and would take minutes on a megabyte.
  const QString base64Alphabet =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
  std::mt19937 random(7);
  std::uniform_int_distribution<qsizetype> pick(0, base64Alphabet.size() - 1);
  QString blob;
  blob.reserve(1 << 20);
  while (blob.size() < (1 << 20)) blob.append(base64Alphabet[pick(random)]);
  const QString plusRun = QString("+a").repeated(1 << 19);
  const QString slashRun = QString("=a/").repeated(350000) + ".md";

  const auto started = std::chrono::steady_clock::now();
  FileReferenceExtractor::matches(blob);
  FileReferenceExtractor::matches(plusRun);
  const QStringList tail = FileReferenceExtractor::matches(slashRun);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  EXPECT_EQ(tail.size(), 1);  // the first start reaches the one extension at the end
}

}  // namespace
}  // namespace tamsel::app
