#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Views/Insights/ActivityHeatmapView.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Shared/ViewStyle.h"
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

// Days with any activity stand 3:1 apart from the card and from an empty
// day (its fill and its edge), each level further from the card than the one
// before, and an empty day's edge 3:1 apart from the card, in every scheme:
// the colours are derived from the palette given, never tuned to one.
TEST(HeatmapShades, EveryLevelStandsApartInEveryScheme) {
  const struct {
    const char* name;
    QPalette palette;
  } cases[] = {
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
      {"middle grey",
       scheme({128, 128, 128}, {120, 120, 120}, {0, 0, 0}, {40, 40, 120}, {255, 255, 255})},
      {"Qt's default", QPalette()},
      {"plain light", lightPalette()},
      {"plain dark", darkPalette()},
  };
  constexpr double least = 3.0;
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
    double before = 1;
    for (int level = 1; level <= 4; ++level) {
      SCOPED_TRACE(level);
      const QColor day = paintedDay(view, card, level).fill;
      EXPECT_TRUE(looksLike(day, view.color(level), 1));
      const std::pair<const char*, QColor> others[] = {
          {"the card", card}, {"an empty day", empty.fill}, {"an empty day's edge", empty.edge}};
      for (const auto& [what, other] : others)
        EXPECT_GE(style::contrast(day, other), least)
            << day.name().toStdString() << " against " << what << " " << other.name().toStdString();
      const double fromCard = style::contrast(day, card);
      EXPECT_GT(fromCard, before) << "not further from the card than the level before";
      before = fromCard;
    }
  }
}

}  // namespace
}  // namespace tamsel::app::testing
