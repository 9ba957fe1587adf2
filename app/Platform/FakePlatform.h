#pragma once

// Stand-ins for the platform services, for tests and previews: each records
// what it was asked and answers as told, without touching the desktop.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "Platform/Alert.h"
#include "Platform/Clipboard.h"
#include "Platform/FileDialog.h"
#include "Platform/PlatformServices.h"
#include "Platform/Workspace.h"

namespace tamsel::app::platform {

class FakeClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override { writes.append(text); }

  // The text a paste would give now; empty before the first copy.
  QString text() const { return writes.isEmpty() ? QString() : writes.last(); }

  QStringList writes;
};

class FakeAlert final : public Alert {
 public:
  struct Shown {
    QString title;
    QString message;
    QStringList buttons;
  };

  int show(const QString& title, const QString& message, const QStringList& buttons) override {
    shown.append({title, message, buttons});
    return answer;
  }

  QList<Shown> shown;
  // The button the user takes in every alert; -1 closes it without one.
  int answer = 0;
};

class FakeFileDialog final : public FileDialog {
 public:
  struct Request {
    enum class Kind { saveMarkdown, chooseFileOrFolder };
    Kind kind;
    QString title;
    QString proposedNameOrAcceptLabel;
  };

  std::optional<QString> saveMarkdownFile(const QString& title,
                                          const QString& proposedName) override {
    requests.append({Request::Kind::saveMarkdown, title, proposedName});
    return nextAnswer();
  }

  std::optional<QString> chooseFileOrFolder(const QString& title,
                                            const QString& acceptLabel) override {
    requests.append({Request::Kind::chooseFileOrFolder, title, acceptLabel});
    return nextAnswer();
  }

  QList<Request> requests;
  // The answers of the coming dialogs in order; once used up, every dialog is
  // cancelled.
  QList<std::optional<QString>> answers;

 private:
  std::optional<QString> nextAnswer() {
    return answers.isEmpty() ? std::nullopt : answers.takeFirst();
  }
};

class FakeWorkspace final : public Workspace {
 public:
  struct Request {
    enum class Kind { openFolder, revealItem, openDocument };
    Kind kind;
    QString path;
    friend bool operator==(const Request&, const Request&) = default;
  };

  QList<Request> requests;
  // What the desktop answers to every request.
  bool accepts = true;

 protected:
  bool openFolder(const QString& absolutePath) override {
    requests.append({Request::Kind::openFolder, absolutePath});
    return accepts;
  }
  bool revealItem(const QString& absolutePath) override {
    requests.append({Request::Kind::revealItem, absolutePath});
    return accepts;
  }
  bool openDocument(const QString& absolutePath) override {
    requests.append({Request::Kind::openDocument, absolutePath});
    return accepts;
  }
};

// One fake of each service, kept reachable for the test that hands them out.
struct FakePlatformServices {
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeAlert> alert = std::make_shared<FakeAlert>();
  std::shared_ptr<FakeFileDialog> fileDialog = std::make_shared<FakeFileDialog>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();

  PlatformServices services() const { return {clipboard, alert, fileDialog, workspace}; }
};

}  // namespace tamsel::app::platform
