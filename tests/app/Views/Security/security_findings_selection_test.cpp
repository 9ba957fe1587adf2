#include <gtest/gtest.h>

#include <QFile>

#include "Platform/FakePlatform.h"
#include "Views/Security/SecurityFindingsSelection.h"
#include "app_test_support.h"
#include "security_fixture.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {

using testing::securityFinding;

QList<SecurityFinding> findings(std::initializer_list<const char*> ids) {
  QList<SecurityFinding> list;
  for (const char* id : ids) list.append(securityFinding(QString::fromUtf8(id)));
  return list;
}

std::optional<QString> shownID(const SecurityFindingsSelection& s) {
  const auto f = s.selectedFinding();
  return f ? std::optional<QString>(f->id) : std::nullopt;
}

// Each case: steps on a fresh selection, then what is chosen and shown.
struct Step {
  enum Kind { appear, list, choose, copy } kind;
  QList<SecurityFinding> findings;
  QString id;
};

TEST(SecurityFindingsSelection, SelectionRules) {
  const Step appear{Step::appear, {}, {}};
  const Step copy{Step::copy, {}, {}};
  const auto list = [](QList<SecurityFinding> l) { return Step{Step::list, std::move(l), {}}; };
  const auto choose = [](QString id) { return Step{Step::choose, {}, std::move(id)}; };
  struct Case {
    const char* name;
    QList<SecurityFinding> initial;
    QList<Step> steps;
    std::optional<QString> selectedID;
    std::optional<QString> shown;
    bool didCopy;
    int count;
  };
  const Case cases[] = {
      {"nothing chosen before the sheet appears", findings({"a", "b"}), {}, std::nullopt, "a",
       false, 2},
      {"first appearance chooses the first", findings({"a", "b"}), {appear}, "a", "a", false, 2},
      {"empty list on appearance", {}, {appear}, std::nullopt, std::nullopt, false, 0},
      {"chosen finding kept at another position",
       findings({"a", "b", "c"}),
       {appear, choose("c"), list(findings({"c", "a", "b"}))},
       "c", "c", false, 3},
      {"after an ignore the first of the new list, not the neighbour",
       findings({"a", "b", "c"}),
       {appear, choose("b"), list(findings({"a", "c"}))},
       "a", "a", false, 2},
      {"a list before appearance only replaces the list",
       findings({"a", "b"}),
       {list(findings({"b", "c"})), appear},
       "b", "b", false, 2},
      {"last finding ignored: placeholder and count 0",
       findings({"a"}),
       {appear, list({})},
       std::nullopt, std::nullopt, false, 0},
      {"copy then choose another row clears the mark",
       findings({"a", "b"}),
       {appear, copy, choose("b")},
       "b", "b", false, 2},
      {"copy then choose the chosen row clears the mark",
       findings({"a", "b"}),
       {appear, copy, choose("a")},
       "a", "a", false, 2},
      {"copy then ignore keeps the mark under the new choice",
       findings({"a", "b"}),
       {appear, copy, list(findings({"b"}))},
       "b", "b", true, 1},
      {"the same list again changes nothing",
       findings({"a", "b"}),
       {appear, choose("b"), copy, list(findings({"a", "b"}))},
       "b", "b", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecurityFindingsSelection s(c.initial);
    platform::FakeClipboard clipboard;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::appear: s.appear(); break;
        case Step::list: s.setFindings(step.findings); break;
        case Step::choose: s.choose(step.id); break;
        case Step::copy: s.copySelected(clipboard); break;
      }
    }
    EXPECT_EQ(s.selectedFindingID(), c.selectedID);
    EXPECT_EQ(shownID(s), c.shown);
    EXPECT_EQ(s.didCopy(), c.didCopy);
    EXPECT_EQ(s.findings().size(), c.count);
  }
}

TEST(SecurityFindingsSelection, StaleIdShowsTheFirstUntilTheNewListArrives) {
  // The host has recorded "b" as ignored, but its next list still holds it:
  // the choice stays on "b". A row chosen by a stale id shows the first.
  SecurityFindingsSelection s(findings({"a", "b", "c"}));
  s.appear();
  s.choose("b");
  s.setFindings(findings({"a", "c", "b"}));
  EXPECT_EQ(shownID(s), "b");
  s.choose("gone");
  EXPECT_EQ(shownID(s), "a");
  EXPECT_TRUE(s.isSelected(securityFinding("a")));
  EXPECT_FALSE(s.isSelected(securityFinding("b")));
  s.setFindings(findings({"c", "a"}));
  EXPECT_EQ(s.selectedFindingID(), "c");
}

TEST(SecurityFindingsSelection, SeverityOnlyExactHighIsHigh) {
  const struct {
    const char* severity;
    bool isHigh;
    const char* word;
    const char* symbol;
  } cases[] = {
      {"high", true, "High", "exclamationmark.triangle.fill"},
      {"High", false, "Medium", "exclamationmark.circle"},
      {"HIGH", false, "Medium", "exclamationmark.circle"},
      {"medium", false, "Medium", "exclamationmark.circle"},
      {"", false, "Medium", "exclamationmark.circle"},
      {" high", false, "Medium", "exclamationmark.circle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    const SecuritySeverityStyle style = securitySeverityStyle(QString::fromUtf8(c.severity));
    EXPECT_EQ(style.isHigh, c.isHigh);
    EXPECT_EQ(style.word, c.word);
    EXPECT_EQ(style.systemImage, c.symbol);
  }
}

TEST(SecurityFindingsSelection, SourceRowHiddenForAbsentOrBlankPaths) {
  const struct {
    std::optional<QString> path;
    std::optional<QString> row;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"  /home/ada/s.jsonl\n", "/home/ada/s.jsonl"},
      {"/a b/c.jsonl", "/a b/c.jsonl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("<none>").toStdString());
    EXPECT_EQ(securitySourceRowValue(c.path), c.row);
  }
}

QString golden(const char* name) {
  QFile file(QStringLiteral(TAMSEL_FIXTURES_DIR "/security/") + QString::fromUtf8(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return QString::fromUtf8(file.readAll());
}

TEST(SecurityFindingsSelection, CopyPutsTheRedactedRecordOnTheClipboard) {
  testing::ScratchPreferences preferences;
  const QList<SecurityFinding> three = testing::threeFindings();
  SecurityFindingsSelection s(three);
  s.appear();
  platform::FakeClipboard clipboard;

  s.copySelected(clipboard);
  ASSERT_EQ(clipboard.writes.size(), 1);
  EXPECT_EQ(clipboard.text(), three[0].redactedMarkdownSummary());
  EXPECT_EQ(clipboard.text(), golden("finding_with_source.md"));
  EXPECT_TRUE(s.didCopy());

  s.choose("f-password");
  EXPECT_FALSE(s.didCopy());
  s.copySelected(clipboard);
  ASSERT_EQ(clipboard.writes.size(), 2);
  EXPECT_EQ(clipboard.text(), golden("finding_without_source.md"));

  // Nothing to copy in an empty list: the clipboard is left alone.
  SecurityFindingsSelection empty;
  empty.appear();
  empty.copySelected(clipboard);
  EXPECT_EQ(clipboard.writes.size(), 2);
  EXPECT_FALSE(empty.didCopy());
}

}  // namespace
}  // namespace tamsel::app
