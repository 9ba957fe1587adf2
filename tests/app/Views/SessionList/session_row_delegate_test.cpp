// The session list's rows are measured and painted on the window's thread:
// what they show is what the core worked out when it read the session,
// never its messages. Here the messages' texts lie in memory that cannot be
// read at all, so a row that touched one would end the program.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <QListView>
#include <cstring>

#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionRowDelegate.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// Texts whose characters cannot be read: a read of any of them faults.
class UnreadableTexts {
 public:
  explicit UnreadableTexts(const QStringList& texts) {
    qsizetype units = 0;
    for (const QString& text : texts) units += text.size();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (std::size_t(units) * sizeof(char16_t) / page + 1) * page;
    memory_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) {
      memory_ = nullptr;
      return;
    }
    auto* at = static_cast<QChar*>(memory_);
    for (const QString& text : texts) {
      std::memcpy(at, text.constData(), std::size_t(text.size()) * sizeof(QChar));
      texts_.append(QString::fromRawData(at, text.size()));
      at += text.size();
    }
    mprotect(memory_, size_, PROT_NONE);
  }
  ~UnreadableTexts() {
    if (memory_) munmap(memory_, size_);
  }
  UnreadableTexts(const UnreadableTexts&) = delete;
  UnreadableTexts& operator=(const UnreadableTexts&) = delete;

  bool ok() const { return memory_ != nullptr; }
  const QStringList& texts() const { return texts_; }

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
  QStringList texts_;
};

QStringList conversationTexts() {
  QStringList texts;
  for (int i = 0; i < 200; ++i)
    texts << QStringLiteral("$ npm run build%1\nerror: missing src/f%1.rs in other/g%1.rs").arg(i);
  return texts;
}

TEST(SessionRowDelegateDeathTest, AnUnreadableTextFaultsWhenRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const UnreadableTexts unreadable(conversationTexts());
  ASSERT_TRUE(unreadable.ok());
  EXPECT_DEATH((void)unreadable.texts().first().toUtf8(), "");
}

// Sized and painted plain, searched in the list and searched globally, each
// row shows the file count the core stored, and no message text is read.
TEST(SessionRowDelegate, SizeHintAndPaintNeverReadAMessage) {
  const UnreadableTexts unreadable(conversationTexts());
  ASSERT_TRUE(unreadable.ok());
  QList<AgentSession> sessions;
  for (int s = 0; s < 3; ++s) {
    AgentSession session = testing::session();
    session.id = QStringLiteral("codex:s%1").arg(s);
    session.rawID = QStringLiteral("s%1").arg(s);
    session.projectID = QStringLiteral("codex:/work/p%1").arg(s);
    session.messages.clear();
    for (qsizetype i = 0; i < unreadable.texts().size(); ++i)
      session.messages.append(ConversationMessage{QString::number(i), MessageRole::tool,
                                                  QStringLiteral("bash"), unreadable.texts()[i],
                                                  testing::utc(2024, 1, 1)});
    session.messageCount = session.messages.size();
    session.mentions.fileCount = 7 + s;
    session.mentions.files = {{QStringLiteral("src/f3.rs"), 2}};
    session.mentions.commands = {QStringLiteral("npm run build3")};
    session.mentions.errors = {QStringLiteral("error: missing src/f3.rs")};
    sessions.append(session);
  }

  SessionListModel model;
  QListView view;
  view.setModel(&model);
  SessionRowDelegate delegate(&view);
  view.setItemDelegate(&delegate);
  view.resize(420, 700);
  view.show();

  struct Search {
    const char* query;
    bool globally;
  };
  for (const Search& search :
       {Search{"", false}, Search{"f3.rs", false}, Search{"npm", true}, Search{"missing", true}}) {
    SCOPED_TRACE(search.query);
    SessionRowContext context;
    context.appLanguage = AppLanguage::english;
    context.activeSearchQuery = QString::fromUtf8(search.query);
    context.isSearchingGlobally = search.globally;
    context.now = testing::utc(2024, 1, 2);
    model.setContent(sessions, context, false);
    view.doItemsLayout();
    (void)view.viewport()->grab();  // paints every row in view
    for (int row = 0; row < model.rowCount(); ++row) {
      EXPECT_GT(view.visualRect(model.index(row)).height(), 0);
      const SessionRowPresentation* shown = model.presentation(row);
      ASSERT_NE(shown, nullptr);
      QStringList counts;
      for (const RowLabel& label : shown->metadata)
        if (label.symbol == u"doc.text.magnifyingglass") counts << label.text;
      EXPECT_EQ(counts, QStringList{QString::number(7 + row)});
    }
  }
  // Gone before the texts' memory is.
  model.setContent({}, {}, false);
  sessions.clear();
}

}  // namespace
}  // namespace tamsel::app
