#pragma once

// The INI text of the settings file, in the format QSettings reads, so a
// store written by either reads the same in both: its values, where each lies
// in the text, and a write that changes only the bytes of the values it
// changes.

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tamsel::app {

using SettingsValues = QMap<QString, QVariant>;

namespace SettingsText {
// Where each value and group lies in an INI text, so a write changes the
// bytes of the values it changes and keeps every other byte.
struct Layout {
  struct Value {
    qsizetype start = 0;  // of its line
    qsizetype text = 0;   // just after the "="
    qsizetype end = 0;
    int count = 0;  // lines with this key (a later one wins)
  };
  QHash<QString, Value> values;
  QHash<QString, qsizetype> groupEnds;  // the end of a group's last line
};
// The values of an INI text; keys under a group read as "group/key". With
// `only`, the values of other keys are not read (their places still are).
SettingsValues parse(const QByteArray& text, Layout* layout = nullptr,
                     const QSet<QString>* only = nullptr);
QByteArray serialize(const SettingsValues& values);
// `text` (laid out as `layout`) with the values of `keys` as `values` holds
// them, absent ones gone; every other byte as it was. None when the result
// would not read as `values` (a key on several lines, an unclosed quote):
// then the whole text is written anew. `spliced` gets the result's layout.
std::optional<QByteArray> splice(const QByteArray& text, const Layout& layout,
                                 const SettingsValues& values, const QStringList& keys,
                                 Layout* spliced = nullptr);
// How one value is written in the file, so two values that would be stored
// alike count as the same.
QByteArray valueText(const QVariant& value);
}  // namespace SettingsText

}  // namespace tamsel::app
