#pragma once

// The three tabs of the detail pane, in the picker's order.

#include <QString>

#include "Models/RawValueEnum.h"

namespace tamsel::app {

enum class DetailTab { overview, files, messages };

template <>
struct EnumRawValues<DetailTab> {
  static constexpr std::array<std::pair<DetailTab, QStringView>, 3> cases{{
      {DetailTab::overview, u"overview"},
      {DetailTab::files, u"files"},
      {DetailTab::messages, u"messages"},
  }};
};

QString title(DetailTab tab);        // "Overview", "Files", "Messages"
QString systemImage(DetailTab tab);  // "info.circle", "folder", "bubble.left.and.bubble.right"

}  // namespace tamsel::app
