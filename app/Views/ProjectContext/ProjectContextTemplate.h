#pragma once

// The four briefs a project context can be framed as. A brief keeps only what
// follows the first "## Project Context Source" heading of the text it is
// given, so applying a second brief replaces the first one's frame.

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace tamsel::app {

enum class ProjectContextTemplate { newSession, bugFix, migration, releaseReview };

namespace ProjectContextTemplates {
// Every template, in menu order.
QList<ProjectContextTemplate> allCases();
QString rawValue(ProjectContextTemplate t);
std::optional<ProjectContextTemplate> fromRawValue(QStringView raw);
QString title(ProjectContextTemplate t);
QString systemImage(ProjectContextTemplate t);
QString render(ProjectContextTemplate t, const QString& context);
}  // namespace ProjectContextTemplates

// What follows the first "## Project Context Source" heading (or the whole
// text without one), trimmed: the context that briefs and section exports
// work on.
QString projectContextSource(const QString& context);

}  // namespace tamsel::app
