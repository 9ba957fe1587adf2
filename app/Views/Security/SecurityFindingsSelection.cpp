#include "Views/Security/SecurityFindingsSelection.h"

#include "Platform/Clipboard.h"

namespace tamsel::app {

SecuritySeverityStyle securitySeverityStyle(const QString& severity) {
  if (severity == u"high")
    return {true, QStringLiteral("High"), QStringLiteral("exclamationmark.triangle.fill")};
  return {false, QStringLiteral("Medium"), QStringLiteral("exclamationmark.circle")};
}

std::optional<QString> securitySourceRowValue(const std::optional<QString>& sourcePath) {
  if (!sourcePath) return std::nullopt;
  QString trimmed = sourcePath->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

SecurityFindingsSelection::SecurityFindingsSelection(QList<SecurityFinding> findings)
    : findings_(std::move(findings)) {}

std::optional<SecurityFinding> SecurityFindingsSelection::selectedFinding() const {
  if (selectedFindingID_) {
    for (const SecurityFinding& finding : findings_)
      if (finding.id == *selectedFindingID_) return finding;
  }
  if (findings_.isEmpty()) return std::nullopt;
  return findings_.first();
}

bool SecurityFindingsSelection::isSelected(const SecurityFinding& finding) const {
  const std::optional<SecurityFinding> shown = selectedFinding();
  return shown && shown->id == finding.id;
}

void SecurityFindingsSelection::appear() {
  hasAppeared_ = true;
  if (selectedFindingID_) return;
  if (!findings_.isEmpty()) selectedFindingID_ = findings_.first().id;
}

void SecurityFindingsSelection::setFindings(QList<SecurityFinding> findings) {
  if (findings == findings_) return;
  findings_ = std::move(findings);
  if (!hasAppeared_) return;
  if (selectedFindingID_) {
    for (const SecurityFinding& finding : findings_)
      if (finding.id == *selectedFindingID_) return;
  }
  selectedFindingID_ =
      findings_.isEmpty() ? std::nullopt : std::optional<QString>(findings_.first().id);
}

void SecurityFindingsSelection::choose(const QString& findingID) {
  selectedFindingID_ = findingID;
  didCopy_ = false;
}

void SecurityFindingsSelection::copySelected(platform::Clipboard& clipboard) {
  const std::optional<SecurityFinding> finding = selectedFinding();
  if (!finding) return;
  clipboard.setText(finding->redactedMarkdownSummary());
  didCopy_ = true;
}

}  // namespace tamsel::app
