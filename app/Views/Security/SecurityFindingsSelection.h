#pragma once

// What the findings sheet remembers between redraws, kept apart from its
// widgets so the rules can be checked without a window: which finding is
// chosen and whether the copied mark shows. The sheet owns no findings; its
// host hands it a new list whenever the scan or the ignored set changes.

#include <QList>
#include <QString>
#include <optional>

#include "Models/SecurityReview.h"

namespace tamsel::app {

namespace platform {
class Clipboard;
}

// How a finding's severity is shown. Only "high" exactly is high risk; any
// other text, other letter cases and the empty text included, reads medium.
struct SecuritySeverityStyle {
  bool isHigh = false;
  QString word;         // English key for the text table
  QString systemImage;  // symbol name
};
SecuritySeverityStyle securitySeverityStyle(const QString& severity);

// The value of the detail's Source row: the path trimmed at both ends, or
// none (no row) when the path is absent or blank.
std::optional<QString> securitySourceRowValue(const std::optional<QString>& sourcePath);

class SecurityFindingsSelection {
 public:
  explicit SecurityFindingsSelection(QList<SecurityFinding> findings = {});

  const QList<SecurityFinding>& findings() const { return findings_; }
  const std::optional<QString>& selectedFindingID() const { return selectedFindingID_; }
  bool didCopy() const { return didCopy_; }

  // The chosen finding; the first one while nothing valid is chosen; none
  // for an empty list.
  std::optional<SecurityFinding> selectedFinding() const;
  bool isSelected(const SecurityFinding& finding) const;

  // The sheet comes on screen: the first finding is chosen unless one is.
  void appear();
  // A new list from the host. A chosen finding that is still listed stays
  // chosen wherever it moved; otherwise the first one is. The copied mark is
  // kept. Before the sheet appears the list is only replaced.
  void setFindings(QList<SecurityFinding> findings);
  // The user chooses a row, the chosen one included: it clears the mark.
  void choose(const QString& findingID);
  // Puts the redacted record of the finding on display on the clipboard and
  // shows the mark; nothing without a finding.
  void copySelected(platform::Clipboard& clipboard);

 private:
  QList<SecurityFinding> findings_;
  std::optional<QString> selectedFindingID_;
  bool didCopy_ = false;
  bool hasAppeared_ = false;
};

}  // namespace tamsel::app
