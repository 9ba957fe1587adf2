#include "Models/SearchMatchKind.h"

namespace tamsel::app {

QString titleKey(SearchMatchKind kind) {
  switch (kind) {
    case SearchMatchKind::title:
      return QStringLiteral("Matched title");
    case SearchMatchKind::note:
      return QStringLiteral("Matched note");
    case SearchMatchKind::file:
      return QStringLiteral("Matched file");
    case SearchMatchKind::source:
      return QStringLiteral("Matched source");
    case SearchMatchKind::project:
      return QStringLiteral("Matched project");
    case SearchMatchKind::command:
      return QStringLiteral("Matched command");
    case SearchMatchKind::error:
      return QStringLiteral("Matched error");
    case SearchMatchKind::summary:
      return QStringLiteral("Matched summary");
    case SearchMatchKind::message:
      return QStringLiteral("Matched message");
    case SearchMatchKind::tool:
      return QStringLiteral("Matched tool call");
  }
  return {};
}

std::optional<SearchMatchKind> searchMatchKindFromBackendValue(
    const std::optional<QString>& backendValue) {
  if (!backendValue) return std::nullopt;
  const QString value = backendValue->trimmed().toLower();
  if (value == u"title") return SearchMatchKind::title;
  if (value == u"file") return SearchMatchKind::file;
  if (value == u"source") return SearchMatchKind::source;
  if (value == u"project") return SearchMatchKind::project;
  if (value == u"command") return SearchMatchKind::command;
  if (value == u"error") return SearchMatchKind::error;
  if (value == u"summary" || value == u"model") return SearchMatchKind::summary;
  if (value == u"tool") return SearchMatchKind::tool;
  if (value == u"message") return SearchMatchKind::message;
  return std::nullopt;
}

QString matchKindSymbol(SearchMatchKind kind) {
  switch (kind) {
    case SearchMatchKind::title:
      return QStringLiteral("textformat");
    case SearchMatchKind::note:
      return QStringLiteral("note.text");
    case SearchMatchKind::file:
    case SearchMatchKind::source:
      return QStringLiteral("doc.text.magnifyingglass");
    case SearchMatchKind::project:
      return QStringLiteral("folder");
    case SearchMatchKind::command:
      return QStringLiteral("terminal");
    case SearchMatchKind::error:
      return QStringLiteral("exclamationmark.triangle");
    case SearchMatchKind::summary:
      return QStringLiteral("text.alignleft");
    case SearchMatchKind::message:
      return QStringLiteral("text.bubble");
    case SearchMatchKind::tool:
      return QStringLiteral("wrench.and.screwdriver");
  }
  return {};
}

}  // namespace tamsel::app
