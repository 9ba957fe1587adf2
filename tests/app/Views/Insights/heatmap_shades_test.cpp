#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "Views/Insights/ActivityHeatmapView.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "palette_support.h"

namespace tamsel::app::testing {
namespace {

// A scheme as a desktop hands it over: every background one colour, its
// alternate rows another, the text and the selection.
QPalette scheme(const QColor& background, const QColor& alternate, const QColor& text,
                const QColor& highlight, const QColor& highlightedText) {
  QPalette p;
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
    p.setColor(role, background);
  p.setColor(QPalette::AlternateBase, alternate);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(role, text);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, highlightedText);
  return p;
}

struct Painted {
  QColor fill;
  QColor edge;
};

// A day of `level` as the grid paints it over the card, read back from the
// pixels: the middle of its fill and the middle of its left edge.
Painted paintedDay(const ActivityHeatmapView& view, const QColor& card, int level) {
  QImage image(24, 24, QImage::Format_RGB32);
  image.fill(card);
  {
    QPainter painter(&image);
    view.paintDay(painter, QRectF(4, 4, 12, 12), 2, level);
  }
  return {QColor(image.pixel(10, 10)), QColor(image.pixel(4, 10))};
}

// The levels read as levels in every scheme: a day with any activity stands
// 3:1 apart from the card and from an empty day's fill (whose edge stands 3:1
// apart from the card, so the grid shows), the first no further than that
// needs; each level further from the card than the one before by the same
// ratio, out to black or white, whichever lies further from the card. The
// step between neighbours is measured as their own contrast ratio: at least
// 1.2:1 wherever the card leaves that much room (four levels from 3:1 need
// 5.2:1 or more), which every scheme here but a middle grey card does.
// Nothing is tuned to one scheme: the colours are derived from the palette.
TEST(HeatmapShades, TheLevelsStandApartFromTheCardAndFromEachOtherInEveryScheme) {
  const struct {
    const char* name;
    QPalette palette;
  } cases[] = {
      {"Qt's default", QPalette()},
      {"plain light", lightPalette()},
      {"plain dark", darkPalette()},
      {"Breeze Dark", breezeDarkPalette()},
      {"yellow on black high contrast", highContrastPalette()},
      {"black high contrast",
       scheme({0, 0, 0}, {20, 20, 20}, {255, 255, 255}, {255, 255, 0}, {0, 0, 0})},
      {"white high contrast",
       scheme({255, 255, 255}, {235, 235, 235}, {0, 0, 0}, {0, 0, 160}, {255, 255, 255})},
      {"warm light",
       scheme({246, 239, 222}, {238, 228, 206}, {62, 46, 30}, {191, 104, 40}, {255, 255, 255})},
      {"blue-grey dark",
       scheme({43, 48, 59}, {52, 58, 70}, {216, 222, 233}, {94, 129, 172}, {236, 239, 244})},
      {"green card", scheme({31, 157, 74}, {40, 150, 80}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255})},
      {"middle grey",
       scheme({128, 128, 128}, {120, 120, 120}, {0, 0, 0}, {40, 40, 120}, {255, 255, 255})},
  };
  constexpr double least = 3.0;
  constexpr double visibleStep = 1.2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedApplicationPalette scoped(c.palette);
    ActivityHeatmapView view;
    const QColor card = insights::cardBackground(view.palette());
    const Painted empty = paintedDay(view, card, 0);
    // What is painted is what the view derives.
    EXPECT_TRUE(looksLike(empty.fill, view.color(0), 1));
    EXPECT_TRUE(looksLike(empty.edge, view.emptyEdge(), 1));
    EXPECT_GE(style::contrast(empty.edge, card), least)
        << "edge " << empty.edge.name().toStdString() << " on " << card.name().toStdString();
    QColor days[4];
    QStringList shown;
    for (int level = 1; level <= 4; ++level) {
      days[level - 1] = paintedDay(view, card, level).fill;
      EXPECT_TRUE(looksLike(days[level - 1], view.color(level), 1)) << level;
      shown.append(QStringLiteral("%1 (%2:1)")
                       .arg(days[level - 1].name())
                       .arg(style::contrast(days[level - 1], card), 0, 'f', 2));
    }
    SCOPED_TRACE(shown.join(QStringLiteral(", ")).toStdString());
    const double furthest =
        std::max(style::contrast(Qt::black, card), style::contrast(Qt::white, card));
    for (int level = 1; level <= 4; ++level) {
      SCOPED_TRACE(level);
      const QColor day = days[level - 1];
      for (const auto& [what, other] :
           {std::pair{"the card", card}, std::pair{"an empty day", empty.fill}})
        EXPECT_GE(style::contrast(day, other), least)
            << day.name().toStdString() << " against " << what << " " << other.name().toStdString();
    }
    // The first no further than standing apart needs, the last as far as the
    // scheme allows.
    EXPECT_LT(style::contrast(days[0], card), 1.4 * least);
    EXPECT_GE(style::contrast(days[3], card), 0.97 * furthest);
    const double even =
        std::pow(style::contrast(days[3], card) / style::contrast(days[0], card), 1.0 / 3);
    for (int level = 1; level < 4; ++level) {
      SCOPED_TRACE(level);
      const double before = style::contrast(days[level - 1], card);
      const double after = style::contrast(days[level], card);
      EXPECT_GT(after, before) << "not further from the card than the level before";
      const double step = style::contrast(days[level - 1], days[level]);
      EXPECT_NEAR(step, even, 0.06 * even) << "unevenly spread";
      if (style::contrast(days[0], card) * std::pow(visibleStep, 3) <= furthest) {
        EXPECT_GE(step, visibleStep);
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::app::testing
