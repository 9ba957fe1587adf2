#pragma once

// Every export the views offer, each run once through its own controller with
// a file dialog that answers the given path: for tests of a rule that must
// hold for all of them.

#include <QString>
#include <functional>
#include <vector>

namespace tamsel::app::testing {

// What an export left to see: its status in English and Chinese, and
// whether it recorded the file in an export history.
struct ExportShown {
  QString english;
  QString chinese;
  bool recorded = false;
};

struct ExportKind {
  const char* name;
  std::function<ExportShown(const QString& target)> run;
};

// The conversation, the visible messages, the statistics summary and the
// project context.
const std::vector<ExportKind>& everyExportKind();

}  // namespace tamsel::app::testing
