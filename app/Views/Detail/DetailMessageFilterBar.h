#pragma once

// The top of the Messages tab: a chip per message kind with its count, the
// in-session search field, buttons that copy or export the visible messages
// as Markdown, the count summary and the feedback of those two actions. The
// search text and the kind filter belong to the pane: the bar shows them and
// reports the user's changes.

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "Models/ConversationMessage.h"
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/FileDialog.h"
#include "Support/MarkdownExport.h"
#include "Views/Detail/CopyFeedback.h"
#include "Views/Detail/MessageFilterBarModel.h"
#include "Views/Detail/MessageKinds.h"

class QLineEdit;
class QToolButton;

namespace tamsel::app {

namespace detail {
class SymbolLabel;
}

// One kind chip: symbol, title and count; filled with the accent colour
// when selected. Never disabled, also at a count of 0.
class MessageKindChip final : public QPushButton {
  Q_OBJECT

 public:
  explicit MessageKindChip(DetailMessageKindFilter filter, QWidget* parent = nullptr);
  void setState(int count, bool isSelected, AppLanguage language);
  DetailMessageKindFilter filter() const { return filter_; }
  int count() const { return count_; }
  bool isSelected() const { return isSelected_; }

 protected:
  // The chosen filter decides the checked state, not the click: clicking
  // the chosen chip leaves it chosen.
  void nextCheckState() override {}

 private:
  void applyStyle();

  DetailMessageKindFilter filter_;
  int count_ = -1;
  bool isSelected_ = false;
  AppLanguage language_ = AppLanguage::system;
};

class DetailMessageFilterBar final : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QString sessionTitle;
    QString fileName;  // stem of the proposed export file name
    QString query;
    DetailMessageKindFilter kindFilter = DetailMessageKindFilter::all;
    QList<ConversationMessage> allMessages;
    QList<ConversationMessage> messages;  // the visible ones
    qint64 visibleCount = 0;
    qint64 matchedCount = 0;
    qint64 totalCount = 0;
    AppLanguage language = AppLanguage::english;
    // The chips' counts when known already (countPerFilter over allMessages).
    std::optional<std::array<int, 7>> counts;
  };

  DetailMessageFilterBar(platform::Clipboard& clipboard, platform::FileDialog& fileDialog,
                         platform::Clock& clock, QWidget* parent = nullptr);

  void setInputs(Inputs inputs);
  // Copy and Export build their Markdown on `executor` once the visible
  // messages reach `offThreadFrom` messages or a thousand times as many
  // characters, the newest click of each winning; the clipboard or the file
  // is written when it lands. Without this call they build at once.
  void buildOn(platform::Executor& executor, qsizetype offThreadFrom);

  std::function<void(QString)> onQueryChanged;
  std::function<void(DetailMessageKindFilter)> onKindFilterChanged;

  int count(DetailMessageKindFilter filter) const;
  QString countSummary() const;
  QString markdownSummary() const;

  void copyVisibleMessages();
  void exportVisibleMessages();

  bool didCopyMessages() const { return copied_.isShowing(); }
  const std::optional<ExportStatus>& exportStatus() const { return exportStatus_; }

  QLineEdit* searchField() const { return search_; }
  MessageKindChip* chip(DetailMessageKindFilter filter) const;
  QToolButton* copyButton() const { return copyButton_; }
  QToolButton* exportButton() const { return exportButton_; }

 private:
  void refreshFeedback();
  // Runs `done` with the visible messages' Markdown: at once, or when built
  // on the executor by `builds`.
  void withMarkdown(platform::LatestResult<QString>* builds, std::function<void(QString)> done);
  void copied(const QString& markdown);
  void exported(const MarkdownExportResult& result);

  platform::Clipboard& clipboard_;
  platform::FileDialog& fileDialog_;
  Inputs inputs_;
  bool applyingInputs_ = false;
  std::array<int, 7> counts_{};
  CopyFeedback copied_;
  std::optional<ExportStatus> exportStatus_;
  std::unique_ptr<platform::LatestResult<QString>> copies_;
  std::unique_ptr<platform::LatestResult<QString>> exports_;
  qsizetype offThreadFrom_ = 0;

  detail::SymbolLabel* totalLabel_;
  std::array<MessageKindChip*, 7> chips_{};
  QLineEdit* search_;
  QToolButton* copyButton_;
  QToolButton* exportButton_;
  detail::SymbolLabel* summary_;
  detail::SymbolLabel* copiedMark_;
  detail::SymbolLabel* status_;
};

}  // namespace tamsel::app
