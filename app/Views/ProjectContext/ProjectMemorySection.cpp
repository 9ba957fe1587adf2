/*
 * Builds and keeps up to date the project memory card: a header with the last update time, an
 * action row, the project name and path, counts, and lists of recent sessions, file activity and
 * recurring errors. The constructor makes a ProjectMemoryController as the card's child and
 * redraws on its signals. memoryChanged rebuilds the content through showMemory, while feedback
 * and stored-data changes only redo the action row's marks and exports menu. showMemory skips the
 * rebuild when the new snapshot draws the same as the one on screen. Clicks on rows and menu
 * entries go back to the controller, and the dialogs it opens are children of the card.
 */
#include "Views/ProjectContext/ProjectMemorySection.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Models/TextPreview.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/ProjectContext/ProjectContextDialogs.h"
#include "Views/ProjectContext/ProjectContextWidgets.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Layout/TextFit.h"

namespace tamsel::app::views {

namespace {

// A layout with no margins, so nested sections line up with the card's own padding and only
// `spacing` separates their items.
QVBoxLayout* column(int spacing) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Two rows of a list that show the same text (two sessions of one title,
// status and preview, as a real history holds) read apart by their place.
void nameApart(const QList<RowButton*>& rows) {
  // The names are read off the rows after they are built and written back by index, so the list
  // that namesApart returns is matched to rows by position.
  QStringList names;
  for (const RowButton* row : rows) names << row->accessibleName();
  names = a11y::namesApart(names);
  for (qsizetype i = 0; i < rows.size(); ++i) a11y::setName(rows[i], names[i]);
}

// One-line outside text (names, paths, titles) never widens the card.
void fitToWidth(QWidget* widget) {
  // An Ignored horizontal policy keeps the label's text width out of the card's size hint, so a
  // long path is elided or cut rather than pushing the card wider; the minimum of 40 keeps a
  // sliver visible.
  widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
  widget->setMinimumWidth(40);
}

}  // namespace

ProjectMemorySection::ProjectMemorySection(ProjectMemorySnapshot memory,
                                           ProjectMemoryController::SelectSession onSelectSession,
                                           ProjectMemoryServices services, AppLanguage language,
                                           QWidget* parent)
    : QWidget(parent),
      language_(language),
      controller_(new ProjectMemoryController(std::move(memory), std::move(onSelectSession),
                                              std::move(services), this)) {
  // showMemory must run after outer_ exists, because it adds the first body to it; the connections
  // come after, so the first draw is not repeated by a signal.
  setObjectName(QStringLiteral("projectMemorySection"));
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  showMemory();
  connect(controller_, &ProjectMemoryController::feedbackChanged, this,
          &ProjectMemorySection::refreshActionRow);
  connect(controller_, &ProjectMemoryController::storedDataChanged, this,
          &ProjectMemorySection::refreshActionRow);
  connect(controller_, &ProjectMemoryController::memoryChanged, this,
          &ProjectMemorySection::showMemory);
}

namespace {

// What the card draws of a snapshot. The context package and the recent
// tasks' messages are read only when asked for: a session's messages loading
// changes them, and the card built again held up the click.
bool drawsTheSame(const ProjectMemorySnapshot& a, const ProjectMemorySnapshot& b) {
  // Compares only the fields the card shows; recent tasks are compared by count first, then one by
  // one by id, title and summary, so a change in a session's loaded messages alone does not count
  // as a difference.
  if (a.projectName != b.projectName || a.projectPath != b.projectPath ||
      a.sessionCount != b.sessionCount || a.lastUpdatedAt != b.lastUpdatedAt ||
      a.fileActivities != b.fileActivities || a.commonErrors != b.commonErrors ||
      a.recentTaskSummaries != b.recentTaskSummaries ||
      a.recentTasks.size() != b.recentTasks.size())
    return false;
  for (qsizetype i = 0; i < a.recentTasks.size(); ++i) {
    const AgentSession& x = a.recentTasks[i];
    const AgentSession& y = b.recentTasks[i];
    if (x.id != y.id || x.title != y.title || x.summary != y.summary) return false;
  }
  return true;
}

}  // namespace

void ProjectMemorySection::setLanguage(AppLanguage language) {
  // An unchanged language does nothing, so repeated calls cost no rebuild.
  if (language == language_) return;
  language_ = language;
  // Without this reset, drawsTheSame would find the snapshot unchanged and keep the old body with
  // texts in the previous language.
  drawnMemory_.reset();  // every text is the new language's
  showMemory();
  // The open dialogs are the card's own and stay open through the switch.
  for (auto* editor : findChildren<ProjectContextEditor*>(Qt::FindDirectChildrenOnly))
    editor->setLanguage(language);
  for (auto* note : findChildren<ProjectContextExportNoteEditor*>(Qt::FindDirectChildrenOnly))
    note->setLanguage(language);
}

void ProjectMemorySection::showMemory() {
  // The row of the list that holds the card is read by this name.
  a11y::setName(this, L10n::text(QStringLiteral("Project Memory"), language_));
  // A rebuild is skipped only when a body exists and was drawn from a snapshot that compares
  // equal; the marks may still have changed, so the action row is redone anyway.
  if (body_ && drawnMemory_ && drawsTheSame(*drawnMemory_, controller_->memory())) {
    refreshActionRow();
    return;
  }
  // The snapshot is copied before building, so the next call compares against exactly what this
  // body shows.
  drawnMemory_ = controller_->memory();
  if (body_) {
    outer_->removeWidget(body_);
    body_->hide();
    // deleteLater keeps the old body alive until control returns to the event loop, so if a click
    // inside it led here, the clicked row is not destroyed while its handler still runs; hide
    // takes it off screen at once.
    body_->deleteLater();
  }
  body_ = buildContent();
  outer_->addWidget(body_);
  // A child added to a card on screen stays hidden until the layout shows it
  // on a later turn of the event loop; measured meanwhile, the card would
  // have no height, and the session list that holds it would lay its row out
  // empty and hide it for good.
  body_->show();
  // The new body has a fresh action row with only the two buttons, so the marks and the exports
  // menu have to be filled in again here.
  refreshActionRow();
}

// The open dialogs call into the controller: they go first.
ProjectMemorySection::~ProjectMemorySection() {
  // Without this loop, QObject's teardown would delete children in creation order, and controller_
  // was created before any dialog.
  qDeleteAll(findChildren<QDialog*>(Qt::FindDirectChildrenOnly));
}

QWidget* ProjectMemorySection::buildContent() {
  const ProjectMemorySnapshot& memory = controller_->memory();
  const QLocale locale = platform::currentLocale();
  // The body is the one widget showMemory swaps out, so everything else built here goes with it on
  // the next rebuild.
  auto* body = new QWidget(this);
  auto* root = new QVBoxLayout(body);
  root->setContentsMargins(8, 6, 8, 6);
  root->setSpacing(12);

  // Header: the time beside the title, or under it where the card is too
  // narrow for both whole (a large font at twice the scale cut the title).
  auto* headerRow = new QWidget(this);
  // FlowLayout takes the spacing as its second argument and moves the time onto its own line when
  // both do not fit.
  auto* header = new FlowLayout(headerRow, 12);
  header->addWidget(symbolLabel(QStringLiteral("clock.arrow.circlepath"),
                                L10n::text(QStringLiteral("Project Memory"), language_),
                                TextStyle::headline, TextTone::primary, headerRow));
  // The time is relative to the controller's clock rather than the system time, so what "now"
  // means comes from the services the card was given.
  QLabel* updated = plainLabel(
      relativeTime(memory.lastUpdatedAt, controller_->services().clock->now(), language_),
      TextStyle::caption, TextTone::secondary, headerRow);
  updated->setObjectName(QStringLiteral("projectMemoryUpdated"));
  header->addWidget(updated);
  root->addWidget(headerRow);

  // Actions: the buttons, then the marks, wrapping onto a second line when
  // the list is narrow.
  auto* actionRow = new QWidget(this);
  auto* actions = new FlowLayout(actionRow, 8);
  contextButton_ = new QPushButton(platform::symbolIcon(u"doc.text.magnifyingglass"),
                                   L10n::text(QStringLiteral("Context..."), language_), actionRow);
  contextButton_->setObjectName(QStringLiteral("projectMemoryContextButton"));
  connect(contextButton_, &QPushButton::clicked, this, &ProjectMemorySection::openContextEditor);
  actions->addWidget(contextButton_);
  exportsButton_ = new QToolButton(actionRow);
  exportsButton_->setObjectName(QStringLiteral("projectMemoryExportsMenu"));
  exportsButton_->setText(L10n::text(QStringLiteral("Exports"), language_));
  exportsButton_->setIcon(platform::symbolIcon(u"tray.and.arrow.up"));
  exportsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  exportsButton_->setAutoRaise(true);
  exportsButton_->setPopupMode(QToolButton::InstantPopup);
  exportsButton_->setMenu(new QMenu(exportsButton_));
  actions->addWidget(exportsButton_);
  // The action row is remembered so that refreshActionRow can add marks after the two buttons
  // without a rebuild; each rebuild points these members at the new row.
  badges_ = actionRow;
  badgeLayout_ = actions;
  root->addWidget(actionRow);

  // Name and path.
  QLabel* name = elidedLabel(shownHistoryText(memory.projectName, language_), 1,
                             TextStyle::subheadline, TextTone::primary, this, true);
  name->setObjectName(QStringLiteral("projectMemoryName"));
  fitToWidth(name);
  root->addWidget(name);
  QLabel* path = plainLabel(QString(), TextStyle::caption, TextTone::secondary, this);
  path->setObjectName(QStringLiteral("projectMemoryPath"));
  fitToWidth(path);
  (new PathElider(path))->setPath(memory.projectPath);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  root->addWidget(path);

  // Counts.
  auto* counts = new QHBoxLayout;
  counts->setSpacing(12);
  // groupedInteger formats the number with the locale's digit grouping, and L10n::counted picks
  // the singular or plural form; for example, 1 gives the "session" form.
  counts->addWidget(
      symbolLabel(QStringLiteral("bubble.left.and.bubble.right"),
                  L10n::counted(memory.sessionCount, groupedInteger(memory.sessionCount, locale),
                                QStringLiteral("session"), QStringLiteral("sessions"), language_),
                  TextStyle::caption, TextTone::secondary, this));
  // The active-file count is left out entirely when there are no files, rather than showing zero.
  if (!memory.fileActivities.isEmpty())
    counts->addWidget(symbolLabel(
        QStringLiteral("doc.text.magnifyingglass"),
        L10n::counted(memory.fileActivities.size(),
                      groupedInteger(memory.fileActivities.size(), locale),
                      QStringLiteral("active file"), QStringLiteral("active files"), language_),
        TextStyle::caption, TextTone::secondary, this));
  counts->addStretch(1);
  root->addLayout(counts);

  if (!memory.recentTasks.isEmpty()) {
    QVBoxLayout* section = column(6);
    section->addWidget(plainLabel(L10n::text(QStringLiteral("Recent AI Work"), language_),
                                  TextStyle::caption, TextTone::secondary, this, true));
    QList<RowButton*> rows;
    for (qsizetype i = 0; i < memory.recentTasks.size(); ++i) {
      const AgentSession& session = memory.recentTasks[i];
      // Made with the snapshot, off the window's thread; a snapshot put
      // together by hand may come without them.
      const LocalSessionSummary summary = i < memory.recentTaskSummaries.size()
                                              ? memory.recentTaskSummaries[i]
                                              : LocalSessionSummary(session);
      auto* row = new RowButton(this);
      row->setObjectName(QStringLiteral("projectMemoryRecentTask"));
      // The session id travels on the row as a property, next to the copy captured by the click
      // handler below.
      row->setProperty("sessionID", session.id);
      QVBoxLayout* lines = column(3);
      row->setLayout(lines);
      auto* titleLine = new QHBoxLayout;
      titleLine->setSpacing(6);
      QLabel* title = elidedLabel(contextDisplayTitle(session.title, language_), 1,
                                  TextStyle::callout, TextTone::primary, row, true);
      title->setObjectName(QStringLiteral("title"));
      fitToWidth(title);
      titleLine->addWidget(title, 1);
      titleLine->addWidget(symbolLabel(systemImage(summary.status),
                                       L10n::text(displayName(summary.status), language_),
                                       TextStyle::caption2, TextTone::secondary, row));
      lines->addLayout(titleLine);
      // A listed session holds the index's stand-ins, not its conversation:
      // its summary in the user's place (and a line per tool), the labels
      // the core's. It is shown as the summary is.
      const bool summaryOnly = session.loadedConversationCount() == 0;
      QString detail = summaryOnly ? QString() : summary.task.value_or(QString());
      if (detail.isEmpty())
        detail = singleLinePreview(shownSummary(session.summary, language_), 260);
      if (detail.isEmpty()) detail = QStringLiteral("No preview available");
      // Every branch, the fixed fallback included, goes through shownHistoryText, so all three
      // cases are shown the same way.
      detail = shownHistoryText(detail, language_);
      QLabel* detailLabel = elidedLabel(detail, 2, TextStyle::caption, TextTone::secondary, row);
      detailLabel->setObjectName(QStringLiteral("detail"));
      lines->addWidget(detailLabel);
      row->finishChildren();
      // The id is captured by value, so the handler does not depend on the snapshot or the row
      // outliving a later rebuild.
      connect(row, &QAbstractButton::clicked, this,
              [this, id = session.id] { controller_->selectSession(id); });
      section->addWidget(row);
      rows << row;
    }
    // Called after all rows exist, so rows that read the same can be told apart by their position
    // among the others.
    nameApart(rows);
    root->addLayout(section);
  }

  if (!memory.fileActivities.isEmpty()) {
    QVBoxLayout* section = column(4);
    section->addWidget(plainLabel(L10n::text(QStringLiteral("File Activity"), language_),
                                  TextStyle::caption, TextTone::secondary, this, true));
    // One "now" is read for the whole list, so every row's relative time is measured from the same
    // moment.
    const QDateTime now = controller_->services().clock->now();
    QList<RowButton*> rows;
    for (const ProjectFileActivity& file : memory.fileActivities) {
      auto* row = new RowButton(this);
      row->setObjectName(QStringLiteral("projectMemoryFileRow"));
      row->setProperty("path", file.path);
      // A file with no known session cannot be opened, so its row is disabled; the handler below
      // checks the id as well.
      row->setEnabled(file.recentSessionID.has_value());
      QVBoxLayout* lines = column(2);
      row->setLayout(lines);
      auto* first = new QHBoxLayout;
      first->setSpacing(6);
      QWidget* pathLabel = symbolLabel(QStringLiteral("doc"), file.path, TextStyle::caption,
                                       TextTone::secondary, row, false, 1);
      // symbolLabel returns a container, and the width rule is applied to the label inside it
      // named "text", since that label holds the path.
      fitToWidth(pathLabel->findChild<QLabel*>(QStringLiteral("text")));
      first->addWidget(pathLabel, 1);
      // For example, a file seen in 3 sessions gives "3x · " followed by the relative time of its
      // last sighting, aligned with the path on the text baseline.
      first->addWidget(plainLabel(L10n::text(QStringLiteral("%1x \u00B7 %2"), language_)
                                      .arg(QString::number(file.sessionCount),
                                           relativeTime(file.lastSeenAt, now, language_)),
                                  TextStyle::caption2, TextTone::tertiary, row),
                       0, Qt::AlignBaseline);
      lines->addLayout(first);
      // The title line appears only when the snapshot found a session mentioning the file.
      if (file.recentSessionTitle) {
        QLabel* title =
            elidedLabel(*file.recentSessionTitle, 1, TextStyle::caption2, TextTone::tertiary, row);
        fitToWidth(title);
        lines->addWidget(title);
      }
      row->finishChildren();
      connect(row, &QAbstractButton::clicked, this, [this, id = file.recentSessionID] {
        if (id) controller_->selectSession(*id);
      });
      section->addWidget(row);
      rows << row;
    }
    nameApart(rows);
    root->addLayout(section);
  }

  if (!memory.commonErrors.isEmpty()) {
    QVBoxLayout* section = column(4);
    section->addWidget(plainLabel(L10n::text(QStringLiteral("Recurring Errors"), language_),
                                  TextStyle::caption, TextTone::secondary, this, true));
    for (const QString& error : memory.commonErrors) {
      // The history's own line, as the core found it, stays as written.
      QWidget* line = symbolLabel(QStringLiteral("exclamationmark.triangle"), error,
                                  TextStyle::caption, TextTone::orange, this, false, 2);
      line->setObjectName(QStringLiteral("projectMemoryError"));
      section->addWidget(line);
    }
    root->addLayout(section);
  }
  return body;
}

void ProjectMemorySection::refreshActionRow() {
  // The exports menu is rebuilt on every call, including the ones from feedback and stored-data
  // changes.
  refreshExportsMenu();
  // The two buttons stay; the marks after them are made afresh.
  while (badgeLayout_->count() > 2) {
    QLayoutItem* item = badgeLayout_->takeAt(2);
    delete item->widget();
    delete item;
  }
  // Object names let each mark be found on its own; marks are appended in call order, so they
  // always read copied, saved draft, versions, then status.
  const auto add = [&](const char* objectName, QWidget* badge) {
    badge->setObjectName(QString::fromLatin1(objectName));
    badgeLayout_->addWidget(badge);
  };
  if (controller_->copiedContext())
    add("projectMemoryCopiedBadge", symbolLabel(QStringLiteral("checkmark.circle"),
                                                L10n::text(QStringLiteral("Copied"), language_),
                                                TextStyle::caption, TextTone::green, badges_));
  if (controller_->savedContextDraft())
    add("projectMemorySavedDraftBadge",
        symbolLabel(QStringLiteral("square.and.pencil"),
                    L10n::text(QStringLiteral("Saved draft"), language_), TextStyle::caption,
                    TextTone::secondary, badges_));
  // For example, 3 saved versions show a clock mark counting 3 in the plural form; zero versions
  // show no mark.
  const qsizetype versions = controller_->savedVersions().size();
  if (versions > 0)
    add("projectMemoryVersionsBadge",
        symbolLabel(QStringLiteral("clock"),
                    L10n::counted(versions, QString::number(versions), QStringLiteral("version"),
                                  QStringLiteral("versions"), language_),
                    TextStyle::caption, TextTone::secondary, badges_));
  if (const auto& status = controller_->contextStatus())
    add("projectMemoryStatus",
        symbolLabel(status->systemImage, status->text(language_), TextStyle::caption,
                    status->isError ? TextTone::red : TextTone::green, badges_));
  const auto& status = controller_->contextStatus();
  // The voices are given the current text or nothing on each refresh; an error status is announced
  // assertively, any other status politely.
  copiedVoice_.show(this, controller_->copiedContext()
                              ? std::optional(L10n::text(QStringLiteral("Copied"), language_))
                              : std::nullopt);
  statusVoice_.show(this, status ? std::optional(status->text(language_)) : std::nullopt,
                    status && status->isError ? a11y::Urgency::assertive : a11y::Urgency::polite);
}

void ProjectMemorySection::refreshExportsMenu() {
  const QList<ProjectContextExportRecord> exports = controller_->recentExports();
  // The button is hidden when there are no recent exports, yet the menu below is still filled with
  // its separators and the "Clear All Exports" entry.
  exportsButton_->setVisible(!exports.isEmpty());
  QMenu* menu = exportsButton_->menu();
  menu->clear();
  // Each record is listed three times, once per group: open, rename, clear. Each handler captures
  // its own copy of the record, so clearing the menu does not leave it pointing at a freed entry.
  for (const auto& record : exports)
    menu->addAction(platform::symbolIcon(u"doc.text"), record.displayTitle(), this,
                    [this, record] { controller_->openRecentExport(record); });
  menu->addSeparator();
  for (const auto& record : exports)
    menu->addAction(platform::symbolIcon(u"pencil"),
                    L10n::text(QStringLiteral("Rename %1"), language_).arg(record.shortTitle()),
                    this, [this, record] { openNoteEditor(record); });
  menu->addSeparator();
  for (const auto& record : exports)
    menu->addAction(platform::symbolIcon(u"xmark.circle"),
                    L10n::text(QStringLiteral("Clear %1"), language_).arg(record.shortTitle()),
                    this, [this, record] { controller_->clearRecentExport(record); });
  menu->addSeparator();
  menu->addAction(platform::symbolIcon(u"trash"),
                  L10n::text(QStringLiteral("Clear All Exports"), language_), this,
                  [this] { controller_->clearAllRecentExports(); });
}

}  // namespace tamsel::app::views

namespace tamsel::app::views {

void ProjectMemorySection::openContextEditor() {
  // A child of the card: its callbacks act on the card and go with it.
  auto* editor = new ProjectContextEditor(ProjectContextEditorController::presentedBy(*controller_),
                                          language_, this);
  // WA_DeleteOnClose frees the dialog when it closes; if the card goes first, the destructor
  // deletes it.
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor->open();
}

void ProjectMemorySection::openNoteEditor(const ProjectContextExportRecord& record) {
  // The save callback captures the controller pointer and a copy of the record, not the card, and
  // the card's destructor deletes this dialog before the controller.
  auto* noteEditor = new ProjectContextExportNoteEditor(
      record,
      [controller = controller_, record](const QString& note) {
        controller->saveExportNote(note, record);
      },
      language_, this);
  noteEditor->setAttribute(Qt::WA_DeleteOnClose);
  noteEditor->open();
}

}  // namespace tamsel::app::views
