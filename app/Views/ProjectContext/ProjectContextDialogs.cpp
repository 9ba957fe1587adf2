/*
 * Three window-modal dialogs for the project context: the editor, the section composer and the
 * export note editor. The editor takes ownership of a controller and routes everything through it.
 * Each edit goes to the controller's setText. The controller's textChanged, statusChanged and
 * inputsChanged signals drive refreshText and refreshFooter, which rebuild the info column and the
 * versions menu. The composer is opened over the editor with closures over that controller, and
 * mirrors a ProjectContextSectionSelection onto its checkboxes. Every fixed text goes through
 * setLabel, so relabel can switch the language of an open dialog.
 */
#include "Views/ProjectContext/ProjectContextDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/ProjectContext/ProjectContextWidgets.h"
#include "Views/Settings/SettingsWindowPlacement.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Layout/ScreenRoom.h"
#include "Views/Shared/Accessibility/TabLeavesField.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app::views {

namespace {

// The dialogs keep the English of each text they show (Relabel), so a switch
// of language while one is open shows it in the new language at once.
QHBoxLayout* headerRow(QDialog* dialog, const QString& symbol, const QString& title,
                       AppLanguage language) {
  // The window title is stored through setLabel as well, so relabel retitles the dialog along with
  // its contents.
  setLabel(dialog, title, language, "windowTitle");
  auto* row = new QHBoxLayout;
  QWidget* label = symbolLabel(symbol, QString(), TextStyle::headline, TextTone::primary, dialog);
  label->setObjectName(QStringLiteral("title"));
  // The symbol label is built with an empty text, and its inner QLabel named "text" gets the title
  // through setLabel so relabel can find it; without such a child the row shows only the symbol.
  if (auto* text = label->findChild<QLabel*>(QStringLiteral("text")))
    setLabel(text, title, language);
  row->addWidget(label);
  row->addStretch(1);
  auto* close = new QToolButton(dialog);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setIcon(platform::symbolIcon(u"xmark"));
  close->setAutoRaise(true);
  setLabel(close, QStringLiteral("Close"), language, "accessibleName");
  // Escape closes the dialog through QDialog::reject as well.
  QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
  row->addWidget(close);
  return row;
}

// Turning off autoDefault keeps a focused button from taking Enter; Enter then goes only to a
// button made default with setDefault, as in the composer and the note editor.
QPushButton* button(QWidget* parent, const char* objectName, const QString& symbol,
                    const QString& english, AppLanguage language) {
  auto* b =
      setLabel(new QPushButton(platform::symbolIcon(symbol), QString(), parent), english, language);
  b->setObjectName(QString::fromLatin1(objectName));
  b->setAutoDefault(false);
  return b;
}

// InstantPopup opens the menu on any click of the button. The menu is parented to the button, and
// callers fill it or clear and rebuild it later.
QToolButton* menuButton(QWidget* parent, const char* objectName, const QString& symbol,
                        const QString& english, AppLanguage language) {
  auto* b = setLabel(new QToolButton(parent), english, language);
  b->setObjectName(QString::fromLatin1(objectName));
  b->setIcon(platform::symbolIcon(symbol));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  b->setPopupMode(QToolButton::InstantPopup);
  b->setMenu(new QMenu(b));
  return b;
}

// DemiBold marks the dialog's main action, which is Copy Context, Apply or Save.
void emphasise(QPushButton* b) {
  QFont font = b->font();
  font.setWeight(QFont::DemiBold);
  b->setFont(font);
}

}  // namespace

ProjectContextEditor::ProjectContextEditor(
    std::unique_ptr<ProjectContextEditorController> controller, AppLanguage language,
    QWidget* parent)
    : QDialog(parent), controller_(controller.release()), language_(language) {
  // Released from the unique_ptr, the controller has no owner until this line; parenting it to the
  // dialog makes Qt delete it with the dialog.
  controller_->setParent(this);
  setObjectName(QStringLiteral("projectContextEditor"));
  setWindowModality(Qt::WindowModal);
  // Everything scrolls inside the editor where the screen is smaller than
  // its least size (a 16-point font at a large desktop scale on a laptop).
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("projectContextContent"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new ScreenBoundScroll(content, QSize(0, 0), this));
  auto* root = new QVBoxLayout(content);
  root->setContentsMargins(18, 18, 18, 18);
  root->setSpacing(12);
  root->addLayout(
      headerRow(this, QStringLiteral("doc.text"), QStringLiteral("Project Context"), language_));

  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(QStringLiteral("projectContextText"));
  setLabel(editor_, QStringLiteral("Project Context"), language_, "accessibleName");
  editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Roomy where the screen has the room (see fitToScreen); smaller where it
  // has not, as at a large desktop scale on a laptop.
  editor_->setMinimumSize(160, 80);
  tabLeavesField(editor_);
  // The lambda reads the application palette each time it runs, so running it again builds the
  // border from the current field border colour.
  style::followPalette(editor_, [editor = editor_] {
    editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; }")
            .arg(style::fieldBorderColor(QApplication::palette()).name()));
  });
  root->addWidget(editor_, 1);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  // The info column holds only widgets that refreshFooter deletes and rebuilds on every refresh.
  info_ = new QWidget(this);
  infoLayout_ = new QVBoxLayout(info_);
  infoLayout_->setContentsMargins(0, 0, 0, 0);
  infoLayout_->setSpacing(3);
  footer->addWidget(info_);
  // The buttons wrap onto more lines where the dialog is narrower than they
  // are together, never widening it past the screen.
  auto* actionRow = new QWidget(this);
  auto* actions = new FlowLayout(actionRow, 8);
  footer->addWidget(actionRow, 1);

  QToolButton* templates = menuButton(this, "templatesMenu", QStringLiteral("wand.and.stars"),
                                      QStringLiteral("Templates"), language_);
  // Each template gets one menu action, and each action captures its own template by value.
  for (ProjectContextTemplate t : ProjectContextTemplates::allCases())
    setLabel(
        templates->menu()->addAction(platform::symbolIcon(ProjectContextTemplates::systemImage(t)),
                                     QString(), this, [this, t] { controller_->applyTemplate(t); }),
        ProjectContextTemplates::title(t), language_);
  actions->addWidget(templates);

  QToolButton* sections = menuButton(this, "sectionsMenu", QStringLiteral("square.split.2x1"),
                                     QStringLiteral("Sections"), language_);
  // The first entry opens the composer. After the separator, each section gets an action that
  // extracts only that section into the text.
  setLabel(sections->menu()->addAction(platform::symbolIcon(u"checklist"), QString(), this,
                                       &ProjectContextEditor::openSectionComposer),
           QStringLiteral("Compose Sections..."), language_);
  sections->menu()->addSeparator();
  for (ProjectContextSectionExport s : ProjectContextSections::allCases())
    setLabel(
        sections->menu()->addAction(platform::symbolIcon(ProjectContextSections::systemImage(s)),
                                    QString(), this, [this, s] { controller_->extractSection(s); }),
        ProjectContextSections::title(s), language_);
  actions->addWidget(sections);

  // The versions button is shown or hidden, and its menu filled, only by refreshVersionsMenu.
  versionsButton_ = menuButton(this, "versionsMenu", QStringLiteral("clock.arrow.circlepath"),
                               QStringLiteral("Versions"), language_);
  actions->addWidget(versionsButton_);

  restoreButton_ = button(this, "restoreGeneratedButton", QStringLiteral("arrow.counterclockwise"),
                          QStringLiteral("Restore Generated"), language_);
  connect(restoreButton_, &QPushButton::clicked, this, [this] { controller_->restoreGenerated(); });
  actions->addWidget(restoreButton_);
  QPushButton* save = button(this, "saveDraftButton", QStringLiteral("square.and.arrow.down"),
                             QStringLiteral("Save Draft"), language_);
  connect(save, &QPushButton::clicked, this, [this] { controller_->saveDraft(); });
  actions->addWidget(save);
  QPushButton* exportButton =
      button(this, "exportMarkdownButton", QStringLiteral("square.and.arrow.down.on.square"),
             QStringLiteral("Export Markdown"), language_);
  connect(exportButton, &QPushButton::clicked, this, [this] { controller_->exportContext(); });
  actions->addWidget(exportButton);
  QPushButton* copy = button(this, "copyContextButton", QStringLiteral("doc.on.doc"),
                             QStringLiteral("Copy Context"), language_);
  emphasise(copy);
  // Copying is the only action here that also closes the editor (accepted); the other buttons
  // leave it open.
  connect(copy, &QPushButton::clicked, this, [this] {
    controller_->copyContext();
    accept();
  });
  actions->addWidget(copy);
  root->addLayout(footer);

  // Edits and controller updates cannot loop: setText ignores unchanged text, and refreshText both
  // skips equal text and blocks the editor's signals.
  connect(editor_, &QPlainTextEdit::textChanged, this,
          [this] { controller_->setText(editor_->toPlainText()); });
  // textChanged drives both the editor text and the footer, because the footer shows the character
  // count.
  connect(controller_, &ProjectContextEditorController::textChanged, this,
          &ProjectContextEditor::refreshText);
  connect(controller_, &ProjectContextEditorController::textChanged, this,
          &ProjectContextEditor::refreshFooter);
  connect(controller_, &ProjectContextEditorController::statusChanged, this,
          &ProjectContextEditor::refreshFooter);
  // An announcement is made only when a status is present, errors assertively. The timed clearing
  // of a status emits statusChanged with no status, and so announces nothing.
  connect(controller_, &ProjectContextEditorController::statusChanged, this, [this] {
    const auto& status = controller_->status();
    if (status)
      a11y::announce(this, status->text(language_),
                     status->isError ? a11y::Urgency::assertive : a11y::Urgency::polite);
  });
  connect(controller_, &ProjectContextEditorController::inputsChanged, this,
          &ProjectContextEditor::refreshFooter);
  // Both refreshes run once here, because the signals fire only on later changes.
  refreshText();
  refreshFooter();
  // Opened to write in: the text takes the focus, not the first button.
  editor_->setFocus(Qt::OtherFocusReason);
  fitToScreen();
  keepSheetOnScreen(*this);
}

// The text 640 by 420 where the screen has the room, within the screen the
// editor opens on (less a window frame's worth) where it has not: the text
// scrolls and the buttons wrap.
void ProjectContextEditor::fitToScreen() {
  // The editor's size hint is topped up to 640 by 420 and never shrunk. For example, a dialog hint
  // of 500×300 with an editor hint of 256×192 gives 884×528; with 800×600 of room the result is
  // 800×528.
  const QSize editorHint = editor_->sizeHint();
  const QSize roomy = sizeHint() + QSize(std::max(0, 640 - editorHint.width()),
                                         std::max(0, 420 - editorHint.height()));
  // The room is measured for the parent window's screen, so the editor fits the screen it opens
  // over. An invalid room leaves the size unbounded.
  const QSize room = windowRoom(parentWidget() ? parentWidget() : this);
  resize(room.isValid() ? roomy.boundedTo(room) : roomy);
}

void ProjectContextEditor::showEvent(QShowEvent* event) {
  // Fitting again at each show uses the room and size hints as they are at that moment, not as
  // they were at construction.
  fitToScreen();
  // Over its window and wholly on the screen, its frame counted as the
  // window's (Qt's own placing guesses the frame and may leave the title
  // bar a little above the screen).
  if (parentWidget()) placeSettingsWindow(*this, parentWidget()->window());
  QDialog::showEvent(event);
}

// relabel covers every text set through setLabel. The footer lines are built with L10n::text at
// refresh time, so they are rebuilt instead.
void ProjectContextEditor::setLanguage(AppLanguage language) {
  language_ = language;
  relabel(this, language);
  refreshFooter();
  // A composer is created with the editor as its parent, so only direct children need to be
  // searched.
  for (auto* composer : findChildren<ProjectContextSectionComposer*>(Qt::FindDirectChildrenOnly))
    composer->setLanguage(language);
}

void ProjectContextEditor::refreshText() {
  // Returning early keeps setPlainText from moving the cursor and clearing undo history when the
  // change came from the editor itself.
  if (editor_->toPlainText() == controller_->text()) return;
  // With signals blocked, the programmatic set does not echo back into controller->setText.
  const QSignalBlocker blocker(editor_);
  editor_->setPlainText(controller_->text());
}

void ProjectContextEditor::refreshFooter() {
  // takeAt(0) empties the column one item at a time; each widget and its layout item are deleted
  // separately.
  while (QLayoutItem* item = infoLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto& inputs = controller_->inputs();
  // The character count always comes first. The draft, versions and status lines follow only when
  // they apply.
  QLabel* count =
      plainLabel(controller_->characterCountText(), TextStyle::caption, TextTone::secondary, info_);
  count->setObjectName(QStringLiteral("characterCount"));
  infoLayout_->addWidget(count);
  if (inputs.hasSavedDraft) {
    QWidget* draft = symbolLabel(QStringLiteral("square.and.pencil"),
                                 L10n::text(QStringLiteral("Using saved draft"), language_),
                                 TextStyle::caption, TextTone::secondary, info_);
    draft->setObjectName(QStringLiteral("usingSavedDraft"));
    infoLayout_->addWidget(draft);
  }
  if (!inputs.savedVersions.isEmpty()) {
    // L10n::counted gets both the count and its digits, with the singular and plural English forms
    // to choose from.
    QWidget* versions = symbolLabel(
        QStringLiteral("clock"),
        L10n::counted(inputs.savedVersions.size(), QString::number(inputs.savedVersions.size()),
                      QStringLiteral("saved version"), QStringLiteral("saved versions"), language_),
        TextStyle::caption, TextTone::secondary, info_);
    versions->setObjectName(QStringLiteral("savedVersions"));
    infoLayout_->addWidget(versions);
  }
  // The status line is red for an error and green otherwise. It disappears on the refresh after
  // the controller clears the status.
  if (const auto& status = controller_->status()) {
    QWidget* line = symbolLabel(status->systemImage, status->text(language_), TextStyle::caption,
                                status->isError ? TextTone::red : TextTone::green, info_);
    line->setObjectName(QStringLiteral("status"));
    infoLayout_->addWidget(line);
  }
  restoreButton_->setEnabled(controller_->canRestoreGenerated());
  refreshVersionsMenu();
}

// The menu is cleared and rebuilt on each footer refresh, and each action holds a copy of its
// version. The button stays hidden while there are no saved versions.
void ProjectContextEditor::refreshVersionsMenu() {
  const auto& versions = controller_->inputs().savedVersions;
  versionsButton_->setVisible(!versions.isEmpty());
  QMenu* menu = versionsButton_->menu();
  menu->clear();
  for (const ProjectContextDraftVersion& version : versions)
    menu->addAction(version.savedAtText(), this,
                    [this, version] { controller_->loadVersion(version); });
}

void ProjectContextEditor::openSectionComposer() {
  // The composer never sees the controller itself, only three closures that capture its pointer.
  auto* composer = new ProjectContextSectionComposer(
      [controller = controller_] { return controller->sectionPresets(); },
      [controller = controller_](const auto& sections) {
        controller->applyComposedSections(sections);
      },
      [controller = controller_](const QString& name, const auto& sections) {
        controller->saveSectionPreset(name, sections);
      },
      language_, this);
  // Each call builds a fresh composer, and closing deletes it, so composers do not pile up.
  composer->setAttribute(Qt::WA_DeleteOnClose);
  // This keeps the presets menu in step with stored presets. Qt drops the connection when the
  // composer is deleted.
  connect(controller_, &ProjectContextEditorController::sectionPresetsChanged, composer,
          &ProjectContextSectionComposer::refreshPresets);
  // open() shows the composer window-modally and returns at once, unlike exec.
  composer->open();
}

ProjectContextSectionComposer::ProjectContextSectionComposer(Presets presets, Apply onApply,
                                                             SavePreset onSavePreset,
                                                             AppLanguage language, QWidget* parent)
    : QDialog(parent),
      language_(language),
      presets_(std::move(presets)),
      onApply_(std::move(onApply)),
      onSavePreset_(std::move(onSavePreset)) {
  setObjectName(QStringLiteral("projectContextSectionComposer"));
  setWindowModality(Qt::WindowModal);
  // The width is fixed, and SetMinAndMaxSize lets the height follow the content.
  setFixedWidth(420);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(18, 18, 18, 18);
  root->setSpacing(14);
  root->setSizeConstraint(QLayout::SetMinAndMaxSize);
  root->addLayout(
      headerRow(this, QStringLiteral("checklist"), QStringLiteral("Compose Sections"), language_));

  presetsButton_ = menuButton(this, "presetsMenu", QStringLiteral("bookmark"),
                              QStringLiteral("Presets"), language_);
  root->addWidget(presetsButton_, 0, Qt::AlignLeft);

  auto* toggles = new QVBoxLayout;
  toggles->setSpacing(8);
  // Checkboxes are appended in allCases order, so toggles_[i] matches allCases()[i];
  // refreshSelection depends on this.
  for (ProjectContextSectionExport s : ProjectContextSections::allCases()) {
    auto* toggle = setLabel(new QCheckBox(this), ProjectContextSections::title(s), language_);
    toggle->setObjectName(QStringLiteral("section_") + ProjectContextSections::rawValue(s));
    toggle->setIcon(platform::symbolIcon(ProjectContextSections::systemImage(s)));
    // A toggle updates the selection, and refreshSelection writes it back to every box; its signal
    // blockers stop this from recursing.
    connect(toggle, &QCheckBox::toggled, this, [this, s](bool on) {
      selection_.setSelected(s, on);
      refreshSelection();
    });
    toggles->addWidget(toggle);
    toggles_.append(toggle);
  }
  root->addLayout(toggles);

  auto* nameRow = new QHBoxLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("presetName"));
  setLabel(name_, QStringLiteral("Preset name"), language_, "placeholderText");
  setLabel(name_, QStringLiteral("Preset name"), language_, "accessibleName");
  // The name is kept in the selection, so refreshSelection can re-check canSavePreset after each
  // keystroke.
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    selection_.setPresetName(text);
    refreshSelection();
  });
  nameRow->addWidget(name_, 1);
  savePreset_ = button(this, "savePresetButton", QStringLiteral("bookmark"),
                       QStringLiteral("Save Preset"), language_);
  // Saving a preset sends the name and the ordered sections, and leaves the composer open.
  connect(savePreset_, &QPushButton::clicked, this,
          [this] { onSavePreset_(selection_.presetName(), selection_.orderedSelectedSections()); });
  nameRow->addWidget(savePreset_);
  root->addLayout(nameRow);

  caption_ = plainLabel(QString(), TextStyle::caption, TextTone::secondary, this);
  caption_->setObjectName(QStringLiteral("selectionCaption"));
  root->addWidget(caption_);

  auto* buttons = new QHBoxLayout;
  QPushButton* all = button(this, "selectAllButton", QStringLiteral("checkmark.circle"),
                            QStringLiteral("Select All"), language_);
  connect(all, &QPushButton::clicked, this, [this] {
    selection_.selectAll();
    refreshSelection();
  });
  buttons->addWidget(all);
  clear_ = button(this, "clearButton", QStringLiteral("xmark.circle"), QStringLiteral("Clear"),
                  language_);
  connect(clear_, &QPushButton::clicked, this, [this] {
    selection_.clear();
    refreshSelection();
  });
  buttons->addWidget(clear_);
  buttons->addStretch(1);
  apply_ = button(this, "applyButton", QStringLiteral("square.and.arrow.down"),
                  QStringLiteral("Apply"), language_);
  // As the default button, Apply also takes Enter typed in the name field, so Enter applies rather
  // than saves a preset.
  apply_->setDefault(true);
  emphasise(apply_);
  connect(apply_, &QPushButton::clicked, this, [this] {
    onApply_(selection_.orderedSelectedSections());
    accept();
  });
  buttons->addWidget(apply_);
  root->addLayout(buttons);

  refreshPresets();
  refreshSelection();
  name_->setFocus(Qt::OtherFocusReason);
}

void ProjectContextSectionComposer::setLanguage(AppLanguage language) {
  language_ = language;
  relabel(this, language);
  refreshSelection();
}

void ProjectContextSectionComposer::refreshPresets() {
  // The closure is called on every refresh, so the menu reflects the stored presets of that
  // moment; the button is hidden when there are none.
  const QList<ProjectContextSectionPreset> presets = presets_();
  presetsButton_->setVisible(!presets.isEmpty());
  QMenu* menu = presetsButton_->menu();
  menu->clear();
  for (const ProjectContextSectionPreset& preset : presets)
    menu->addAction(platform::symbolIcon(u"bookmark"), preset.name, this, [this, preset] {
      selection_.choosePreset(preset);
      const QSignalBlocker blocker(name_);
      name_->setText(preset.name);
      refreshSelection();
    });
}

void ProjectContextSectionComposer::refreshSelection() {
  const auto all = ProjectContextSections::allCases();
  // Signals are blocked while setting each box, so its toggled handler does not call setSelected
  // again.
  for (qsizetype i = 0; i < all.size(); ++i) {
    const QSignalBlocker blocker(toggles_[i]);
    toggles_[i]->setChecked(selection_.isSelected(all[i]));
  }
  savePreset_->setEnabled(selection_.canSavePreset());
  // Clear uses the same predicate as Apply: both are enabled only while canApply holds.
  clear_->setEnabled(selection_.canApply());
  apply_->setEnabled(selection_.canApply());
  caption_->setText(selection_.caption());
}

ProjectContextExportNoteEditor::ProjectContextExportNoteEditor(
    ProjectContextExportRecord record, std::function<void(const QString&)> onSave,
    AppLanguage language, QWidget* parent)
    : QDialog(parent), language_(language), record_(std::move(record)), onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("projectContextExportNoteEditor"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(18, 18, 18, 18);
  root->setSpacing(14);
  root->addLayout(
      headerRow(this, QStringLiteral("pencil"), QStringLiteral("Export Name"), language_));

  auto* field = new QVBoxLayout;
  field->setSpacing(6);
  // A record with no note opens with an empty field.
  note_ = new QLineEdit(record_.note.value_or(QString()), this);
  note_->setObjectName(QStringLiteral("exportNote"));
  setLabel(note_, QStringLiteral("Name or note"), language_, "placeholderText");
  setLabel(note_, QStringLiteral("Name or note"), language_, "accessibleName");
  field->addWidget(note_);
  QLabel* path = plainLabel(record_.path, TextStyle::caption, TextTone::secondary, this);
  path->setObjectName(QStringLiteral("exportPath"));
  path->setWordWrap(true);
  // The path label is capped at two lines plus 2 pixels: with a line spacing of 16 the cap is 34,
  // and a longer path is cut off.
  path->setMaximumHeight(path->fontMetrics().lineSpacing() * 2 + 2);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  field->addWidget(path);
  root->addLayout(field);

  auto* buttons = new QHBoxLayout;
  clearName_ = button(this, "clearNameButton", QStringLiteral("xmark.circle"),
                      QStringLiteral("Clear Name"), language_);
  // Clearing reports an empty string whatever the field holds, then closes.
  connect(clearName_, &QPushButton::clicked, this, [this] {
    note_->clear();
    onSave_(QString());
    accept();
  });
  buttons->addWidget(clearName_);
  buttons->addStretch(1);
  QPushButton* save = button(this, "saveButton", QStringLiteral("checkmark.circle"),
                             QStringLiteral("Save"), language_);
  save->setDefault(true);
  emphasise(save);
  // Save reports the field's text as it stands, which may be empty.
  connect(save, &QPushButton::clicked, this, [this] {
    onSave_(note_->text());
    accept();
  });
  buttons->addWidget(save);
  root->addLayout(buttons);

  // The Clear Name button's state comes from canClearExportName on the record and the current
  // text. It is checked on every edit and once now for the starting text.
  const auto refresh = [this] {
    clearName_->setEnabled(canClearExportName(record_, note_->text()));
  };
  connect(note_, &QLineEdit::textChanged, this, refresh);
  refresh();
  note_->setFocus(Qt::OtherFocusReason);
}

// Only relabel is needed, because every text in this dialog was set through setLabel.
void ProjectContextExportNoteEditor::setLanguage(AppLanguage language) {
  language_ = language;
  relabel(this, language);
}

}  // namespace tamsel::app::views
