// Derived text colours read on every palette: Qt's own light one, a dark
// one, and one as KDE's Breeze Dark hands it over, which leaves the
// placeholder at Qt's default.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyleOptionButton>
#include <algorithm>
#include <memory>

#include "Views/Shared/Style/ViewStyle.h"
#include "palette_support.h"
#include "screenshot.h"
#include "tamsel_test_paths.h"

namespace tamsel::app::testing {
namespace {

struct NamedPalette {
  const char* name;
  QPalette palette;
};

QList<NamedPalette> palettes() {
  return {{"Qt's light", QPalette(QColor(0xEF, 0xEF, 0xEF))},
          {"plain light", lightPalette()},
          {"plain dark", darkPalette()},
          {"Breeze Dark", breezeDarkPalette()},
          {"high contrast", highContrastPalette()}};
}

TEST(ViewStyle, ContrastMatchesTheWcagFigures) {
  struct Case {
    QColor foreground, background;
    double expected;
  };
  const Case cases[] = {
      {Qt::black, Qt::white, 21.0},
      {Qt::white, Qt::white, 1.0},
      {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
      // Translucent ink counts as painted over its background.
      {QColor(0, 0, 0, 128), QColor(0x2A, 0x2E, 0x32), 1.31},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(style::contrast(c.foreground, c.background), c.expected, 0.02)
        << c.foreground.name(QColor::HexArgb).toStdString() << " on "
        << c.background.name().toStdString();
}

TEST(ViewStyle, SecondaryAndTertiaryTextReadOnTheWindowAndTheViewAlike) {
  for (const NamedPalette& p : palettes()) {
    SCOPED_TRACE(p.name);
    const QColor text = p.palette.color(QPalette::WindowText);
    const QColor secondary = style::secondary(p.palette);
    const QColor tertiary = style::tertiary(p.palette);
    for (const auto role : {QPalette::Window, QPalette::Base}) {
      const QColor background = p.palette.color(role);
      EXPECT_GE(style::contrast(secondary, background), style::readableContrast);
      EXPECT_GE(style::contrast(tertiary, background), style::readableContrast);
      // The colour keeps the margin its thin strokes lose in painting.
      const double aim = std::min(style::readableContrast * style::strokeMargin,
                                  style::contrast(text, background));
      EXPECT_GE(style::contrast(tertiary, background), aim - 0.01);
      // Still a step down from the text, and tertiary no stronger than secondary.
      EXPECT_LT(style::contrast(secondary, background), style::contrast(text, background));
      EXPECT_LE(style::contrast(tertiary, background),
                style::contrast(secondary, background) + 0.01);
    }
    // Opaque: what it is painted over cannot dim it further.
    EXPECT_EQ(secondary.alpha(), 255);
  }
}

TEST(ViewStyle, DimmedTextKeepsItsFloorOnAnyBackground) {
  struct Case {
    QColor text, background;
    double opacity;
  };
  const Case cases[] = {
      {Qt::black, QColor(0xEF, 0xEF, 0xEF), 0.3},
      {QColor(0xFC, 0xFC, 0xFC), QColor(0x3D, 0xAE, 0xE9), 0.8},  // on a selection
      {QColor(0xFC, 0xFC, 0xFC), QColor(0x1B, 0x1E, 0x20), 0.1},
  };
  for (const Case& c : cases) {
    const QColor dimmed = style::dimmed(c.text, c.background, c.opacity);
    const double reachable = style::contrast(c.text, c.background);
    EXPECT_GE(style::contrast(dimmed, c.background),
              std::min(reachable, style::readableContrast) - 0.01)
        << c.text.name().toStdString() << " on " << c.background.name().toStdString();
  }
  // Where the floor allows, the opacity is what shows.
  EXPECT_EQ(style::dimmed(Qt::black, Qt::white, 0.8).name(), QColor(0x33, 0x33, 0x33).name());
}

// Qt's reading of a KDE high-contrast scheme: disabled texts darkened from
// the black window, black on black.
QPalette highContrastAsQtReadsKde() {
  QPalette p = highContrastPalette();
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, Qt::black);
  return p;
}

// A KDE colour scheme file as Qt's KDE platform theme reads it (which it
// does on X only): the scheme's normal colours, and the disabled group mixed
// from the button colour as the theme mixes it.
QPalette kdeSchemeAsQtReadsIt(const QString& scheme) {
  QSettings file(
      QStringLiteral(TAMSEL_FIXTURES_DIR "/desktop/") + scheme + QStringLiteral("/kdeglobals"),
      QSettings::IniFormat);
  const auto color = [&file](const char* key) {
    const QStringList rgb = file.value(QString::fromLatin1(key)).toStringList();
    return rgb.size() == 3 ? QColor(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt()) : QColor();
  };
  QPalette p(color("Colors:Button/BackgroundNormal"), color("Colors:Window/BackgroundNormal"));
  const std::pair<QPalette::ColorRole, const char*> roles[] = {
      {QPalette::Window, "Colors:Window/BackgroundNormal"},
      {QPalette::WindowText, "Colors:Window/ForegroundNormal"},
      {QPalette::Base, "Colors:View/BackgroundNormal"},
      {QPalette::Text, "Colors:View/ForegroundNormal"},
      {QPalette::AlternateBase, "Colors:View/BackgroundAlternate"},
      {QPalette::Button, "Colors:Button/BackgroundNormal"},
      {QPalette::ButtonText, "Colors:Button/ForegroundNormal"},
      {QPalette::Highlight, "Colors:Selection/BackgroundNormal"},
      {QPalette::HighlightedText, "Colors:Selection/ForegroundNormal"}};
  for (const auto& [role, key] : roles) {
    EXPECT_TRUE(color(key).isValid()) << scheme.toStdString() << " lacks " << key;
    p.setColor(role, color(key));
  }
  const QColor button = p.color(QPalette::Button);
  const bool light = button.value() > 128;
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, button.darker(light ? 200 : 50));
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
    p.setColor(QPalette::Disabled, role, button);
  p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
  return p;
}

// A dark high-contrast scheme whose disabled button text, (72,72,80), stands
// 1.35:1 on the window a flat button shows, (53,53,57), while it reads on the
// disabled group's own darker button face.
QPalette darkWithDisabledTextOnTheWrongBackground() {
  const QColor window(53, 53, 57), text(255, 255, 255);
  QPalette p(QColor(40, 40, 44), window);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(role, text);
  p.setColor(QPalette::Base, QColor(20, 20, 22));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(72, 72, 80));
  p.setColor(QPalette::Disabled, QPalette::Button, QColor(10, 10, 12));
  p.setColor(QPalette::Disabled, QPalette::Base, QColor(10, 10, 12));
  return p;
}

// A scheme that gives its disabled texts as strong as the enabled ones: the
// state would not show.
QPalette lightWithDisabledAsEnabled() {
  QPalette p = lightPalette();
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
  return p;
}

TEST(ViewStyle, APlaceholderThatVanishesIsMadeReadable) {
  QList<NamedPalette> all = palettes();
  all.append(
      {"Breeze Dark as Qt reads its file", kdeSchemeAsQtReadsIt(QStringLiteral("breeze-dark"))});
  all.append({"high contrast as Qt reads its file",
              kdeSchemeAsQtReadsIt(QStringLiteral("high-contrast"))});
  for (const NamedPalette& p : all) {
    SCOPED_TRACE(p.name);
    const QPalette mended = style::withReadableFaintText(p.palette);
    for (const auto group : {QPalette::Active, QPalette::Inactive})
      EXPECT_GE(style::contrast(mended.color(group, QPalette::PlaceholderText),
                                mended.color(group, QPalette::Base)),
                style::readableContrast);
  }
}

// Whatever a scheme gives its disabled texts (nothing of its own, black on
// black, a colour that reads only on the disabled group's face, the enabled
// colour itself), each reads 3:1 on every background a disabled control
// shows it on (its own face enabled and disabled, and the window around a
// control with no fill), and stands visibly fainter than the enabled text.
TEST(ViewStyle, ADisabledTextReadsYetStandsFainterInEveryScheme) {
  QList<NamedPalette> all = palettes();
  all.append({"Qt's default", QPalette()});
  all.append({"high contrast as Qt reads KDE's", highContrastAsQtReadsKde()});
  all.append(
      {"Breeze Dark as Qt reads its file", kdeSchemeAsQtReadsIt(QStringLiteral("breeze-dark"))});
  all.append({"high contrast as Qt reads its file",
              kdeSchemeAsQtReadsIt(QStringLiteral("high-contrast"))});
  all.append(
      {"dark, disabled text 1.35:1 on the window", darkWithDisabledTextOnTheWrongBackground()});
  all.append({"light, disabled text as enabled", lightWithDisabledAsEnabled()});
  const std::pair<QPalette::ColorRole, QPalette::ColorRole> texts[] = {
      {QPalette::WindowText, QPalette::Window},
      {QPalette::Text, QPalette::Base},
      {QPalette::ButtonText, QPalette::Button}};
  for (const NamedPalette& p : all) {
    SCOPED_TRACE(p.name);
    const QPalette mended = style::withReadableFaintText(p.palette);
    for (const auto& [text, background] : texts) {
      SCOPED_TRACE(int(text));
      const QColor disabled = mended.color(QPalette::Disabled, text);
      const QColor enabled = mended.color(QPalette::Active, text);
      for (const QColor& under : {mended.color(QPalette::Active, background),
                                  mended.color(QPalette::Disabled, background),
                                  mended.color(QPalette::Active, QPalette::Window)}) {
        EXPECT_GE(style::contrast(disabled, under), style::indicatorContrast)
            << disabled.name().toStdString() << " on " << under.name().toStdString();
        // Fainter by a step an eye sees: every scheme here leaves room for it.
        EXPECT_LT(style::contrast(disabled, under), style::contrast(enabled, under) / 1.5)
            << disabled.name().toStdString() << " against " << enabled.name().toStdString()
            << " on " << under.name().toStdString();
      }
    }
    // Derived from the enabled colours alone: mending again changes nothing,
    // so setting it on the application ends there.
    EXPECT_EQ(style::withReadableFaintText(mended), mended);
  }
  // The case: a grey that reads as if the button were missing
  // becomes the white faded to some 4:1 on the window.
  const QColor faded = style::withReadableFaintText(darkWithDisabledTextOnTheWrongBackground())
                           .color(QPalette::Disabled, QPalette::ButtonText);
  EXPECT_GE(style::contrast(faded, QColor(53, 53, 57)), 3.0);
  EXPECT_LT(style::contrast(faded, QColor(53, 53, 57)), 6.0);
}

// A scheme of its own window, field and button colours, the rest Qt's.
QPalette schemeOf(QColor window, QColor windowText, QColor base, QColor text, QColor button,
                  QColor buttonText) {
  QPalette p(button, window);
  const std::pair<QPalette::ColorRole, QColor> roles[] = {
      {QPalette::Window, window}, {QPalette::WindowText, windowText},
      {QPalette::Base, base},     {QPalette::Text, text},
      {QPalette::Button, button}, {QPalette::ButtonText, buttonText}};
  for (const auto& [role, color] : roles) p.setColor(role, color);
  return p;
}

// Where the scheme leaves room, a disabled text reads 3:1 on every
// background it shows on; where it leaves none (the enabled text itself
// hardly 4:1, a light face on a dark window that a flat control's text
// shows on too) it still stands visibly fainter, `disabledStep` from the
// enabled text, and reads as well as any fade from the enabled text toward
// its face that stands as far apart: a plain scan of those fades is the
// reference.
TEST(ViewStyle, ADisabledTextStandsFainterAndReadsAsWellAsTheSchemeAllows) {
  const QColor grey(0xc8, 0xc8, 0xc8), darkGrey(0x5a, 0x5a, 0x5a);
  const QList<NamedPalette> all = {
      {"Qt's default", QPalette()},
      {"plain dark", darkPalette()},
      {"Breeze Dark as Qt reads its file", kdeSchemeAsQtReadsIt(QStringLiteral("breeze-dark"))},
      {"high contrast as Qt reads its file", kdeSchemeAsQtReadsIt(QStringLiteral("high-contrast"))},
      {"low contrast", schemeOf(grey, darkGrey, grey, darkGrey, grey, darkGrey)},
      {"light buttons on a dark window",
       schemeOf(QColor(0x2b, 0x2b, 0x2b), QColor(0xea, 0xea, 0xea), QColor(0x1e, 0x1e, 0x1e),
                QColor(0xea, 0xea, 0xea), QColor(0xe0, 0xe0, 0xe0), QColor(0x1a, 0x1a, 0x1a))},
      {"light buttons with grey text on a black window",
       schemeOf(Qt::black, Qt::white, Qt::black, Qt::white, QColor(0xd0, 0xd0, 0xd0),
                QColor(0x60, 0x60, 0x60))},
      {"button text close to the button",
       schemeOf(QColor(0xee, 0xee, 0xee), Qt::black, Qt::white, Qt::black, QColor(0x90, 0x90, 0x90),
                QColor(0x50, 0x50, 0x50))},
      {"low contrast dark",
       schemeOf(QColor(0x3a, 0x3a, 0x3a), QColor(0x90, 0x90, 0x90), QColor(0x33, 0x33, 0x33),
                QColor(0x90, 0x90, 0x90), QColor(0x44, 0x44, 0x44), QColor(0x99, 0x99, 0x99))},
  };
  const std::pair<QPalette::ColorRole, QPalette::ColorRole> texts[] = {
      {QPalette::WindowText, QPalette::Window},
      {QPalette::Text, QPalette::Base},
      {QPalette::ButtonText, QPalette::Button}};
  const auto blend = [](const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
  };
  for (const NamedPalette& p : all) {
    SCOPED_TRACE(p.name);
    const QPalette mended = style::withReadableFaintText(p.palette);
    for (const auto& [text, background] : texts) {
      SCOPED_TRACE(int(text));
      const QColor disabled = mended.color(QPalette::Disabled, text);
      const QColor enabled = mended.color(QPalette::Active, text);
      const QColor face = mended.color(QPalette::Active, background);
      const QList<QColor> shownOn = {face, mended.color(QPalette::Disabled, background),
                                     mended.color(QPalette::Active, QPalette::Window)};
      const auto leastContrast = [&](const QColor& c) {
        double least = 21;
        for (const QColor& under : shownOn) least = std::min(least, style::contrast(c, under));
        return least;
      };
      EXPECT_GE(style::contrast(disabled, enabled), style::disabledStep)
          << disabled.name().toStdString() << " against " << enabled.name().toStdString();
      EXPECT_LT(style::contrast(disabled, face), style::contrast(enabled, face))
          << disabled.name().toStdString() << " on " << face.name().toStdString();
      double reachable = 0;
      for (int i = 0; i <= 2000; ++i) {
        const QColor c = blend(enabled, face, i / 2000.0);
        if (style::contrast(c, enabled) >= style::disabledStep)
          reachable = std::max(reachable, leastContrast(c));
      }
      // Within the margin the rule keeps over the step against 8-bit rounding.
      EXPECT_GE(leastContrast(disabled), std::min(style::indicatorContrast, reachable) / 1.03)
          << disabled.name().toStdString() << " where " << reachable << ":1 is reachable";
    }
    EXPECT_EQ(style::withReadableFaintText(mended), mended);
  }
  // The cases by their figures: the grey pair reads some 3.5:1 and
  // stands 1.15:1 from its enabled text, and the dark text on a light face
  // over a dark window reads on both.
  const QPalette low = style::withReadableFaintText(all[4].palette);
  EXPECT_GE(style::contrast(low.color(QPalette::Disabled, QPalette::ButtonText), grey), 3.0);
  const QPalette lightOnDark = style::withReadableFaintText(all[5].palette);
  const QColor onBoth = lightOnDark.color(QPalette::Disabled, QPalette::ButtonText);
  EXPECT_GE(style::contrast(onBoth, QColor(0x2b, 0x2b, 0x2b)), 3.0) << onBoth.name().toStdString();
  EXPECT_GE(style::contrast(onBoth, QColor(0xe0, 0xe0, 0xe0)), 3.0) << onBoth.name().toStdString();
}

// Measured on the pixels the style paints: a disabled button's text reads
// 3:1 on its face in every scheme that leaves the room, the face shaded as
// the style shades it (Breeze Dark's buttons paint lighter than its button
// colour, and the context editor's Restore Generated read 2.82:1 there).
TEST(ViewStyle, ADisabledButtonsTextReadsOnTheFaceThePixelsShow) {
  const QList<NamedPalette> all = {
      {"Qt's default", QPalette()},
      {"plain dark", darkPalette()},
      {"Breeze Dark as Qt reads its file", kdeSchemeAsQtReadsIt(QStringLiteral("breeze-dark"))},
      {"high contrast as Qt reads its file", kdeSchemeAsQtReadsIt(QStringLiteral("high-contrast"))},
  };
  for (const NamedPalette& p : all) {
    SCOPED_TRACE(p.name);
    QPushButton button(QStringLiteral("Restore Generated"));
    button.setPalette(style::withReadableFaintText(p.palette));
    button.setEnabled(false);
    button.setFont(QFont(button.font().family(), 14));
    button.resize(button.sizeHint() + QSize(20, 10));
    const QImage picture = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = picture.devicePixelRatio();
    const QRect inner = button.rect().adjusted(8, 6, -8, -6);
    const InkOnBackground measured = measureInk(
        picture,
        QRectF(QPointF(inner.topLeft()) * ratio, QSizeF(inner.size()) * ratio).toAlignedRect());
    ASSERT_TRUE(measured.ink.isValid()) << "the disabled text does not show";
    EXPECT_GE(measured.contrast, style::indicatorContrast)
        << measured.ink.name().toStdString() << " on " << measured.background.name().toStdString();
  }
}

// As the style paints it: a disabled button shows text visibly fainter than
// the same button enabled, in the schemes that leave the least room. (A flat
// button's enabled text in the second does not read on the window at all:
// the scheme's own fault, which the disabled one does not copy.)
TEST(ViewStyle, ADisabledButtonPaintsFainterWhereTheSchemeLeavesLittleRoom) {
  const QColor grey(0xc8, 0xc8, 0xc8), darkGrey(0x5a, 0x5a, 0x5a);
  const QList<NamedPalette> all = {
      {"low contrast", schemeOf(grey, darkGrey, grey, darkGrey, grey, darkGrey)},
      {"light buttons on a dark window",
       schemeOf(QColor(0x2b, 0x2b, 0x2b), QColor(0xea, 0xea, 0xea), QColor(0x1e, 0x1e, 0x1e),
                QColor(0xea, 0xea, 0xea), QColor(0xe0, 0xe0, 0xe0), QColor(0x1a, 0x1a, 0x1a))}};
  for (const NamedPalette& p : all) {
    SCOPED_TRACE(p.name);
    ScopedApplicationPalette scoped(p.palette);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    QPushButton* buttons[2];
    for (int enabled = 0; enabled < 2; ++enabled) {
      buttons[enabled] = new QPushButton(QStringLiteral("Clear Filters"));
      buttons[enabled]->setEnabled(enabled);
      layout->addWidget(buttons[enabled]);
    }
    window.adjustSize();
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto inkOf = [&](QPushButton* button) {
      return measureInk(picture, button->geometry().adjusted(6, 6, -6, -6));
    };
    const InkOnBackground disabled = inkOf(buttons[0]);
    const InkOnBackground enabled = inkOf(buttons[1]);
    ASSERT_TRUE(disabled.ink.isValid() && enabled.ink.isValid());
    // Anti-aliasing takes a little off the colours' own step.
    EXPECT_GE(style::contrast(disabled.ink, enabled.ink), 1.1)
        << disabled.ink.name().toStdString() << " against " << enabled.ink.name().toStdString();
    EXPECT_LT(disabled.contrast, enabled.contrast);
    EXPECT_GE(disabled.contrast, 3.0) << disabled.ink.name().toStdString();
    saveScreenshot(window, QStringLiteral("disabled-button-") +
                               QString::fromLatin1(p.name).replace(u' ', u'-'));
  }
}

// The application's palette is mended as it changes, as a desktop's switch
// to a dark scheme changes it while the app runs; a field then paints its
// hint readably.
TEST(ViewStyle, TheApplicationsPlaceholderIsMendedOnAPaletteSwitch) {
  ScopedApplicationPalette breeze(breezeDarkPalette());
  const QPalette palette = QApplication::palette();
  EXPECT_GE(
      style::contrast(palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base)),
      style::readableContrast);
  QLineEdit field;
  field.setPlaceholderText(QStringLiteral("Search sessions"));
  field.resize(240, 32);
  const QImage picture = field.grab().toImage();
  EXPECT_TRUE(faintText(field, picture).isEmpty())
      << faintText(field, picture).join('\n').toStdString();
  const InkOnBackground measured =
      measureInk(picture.convertToFormat(QImage::Format_RGB32), QRect(6, 6, 200, 20));
  ASSERT_TRUE(measured.ink.isValid());
  EXPECT_GE(measured.contrast, 3.0);
}

// A status text (a green "Indexed") made legible on the light palette must
// be made so again when the desktop switches to a dark one while it shows.
TEST(ViewStyle, AStatusTextFollowsAPaletteSwitch) {
  ScopedApplicationPalette light(lightPalette());
  std::unique_ptr<QWidget> row(
      style::symbolTextRow(u"checkmark.circle", QStringLiteral("Indexed"), style::green(),
                           QApplication::font(), QStringLiteral("status")));
  auto* label = row->findChild<QLabel*>(QStringLiteral("status-text"));
  ASSERT_NE(label, nullptr);
  for (const NamedPalette& named : palettes()) {
    SCOPED_TRACE(named.name);
    ScopedApplicationPalette switched(named.palette);
    const QPalette now = QApplication::palette();
    EXPECT_GE(style::contrast(label->palette().color(QPalette::WindowText),
                              now.color(QPalette::Window)),
              style::readableContrast);
  }
}

// A status hue (an error's red, a warning's orange) as text or symbol reads
// on the window, the view and, when given, a button's face in every palette.
TEST(ViewStyle, AStatusHueIsMadeLegibleOnWhatItIsPaintedOn) {
  for (const NamedPalette& p : palettes()) {
    SCOPED_TRACE(p.name);
    const QColor face = p.palette.color(QPalette::Button);
    for (const QColor& hue : {style::red(), style::orange(), style::green(), style::blue()}) {
      const QColor shown = style::legible(hue, p.palette, face);
      for (const QColor& background :
           {p.palette.color(QPalette::Window), p.palette.color(QPalette::Base), face})
        EXPECT_GE(style::contrast(shown, background), style::readableContrast)
            << hue.name().toStdString() << " on " << background.name().toStdString();
    }
  }
}

// A selected tab, segment or chip stands 3:1 apart from an unselected one,
// whatever the unselected one shows (the button face, the window, a faint
// tint of the accent), and its text reads on its fill; the accent as a fill
// under the accent's text lets a paragraph read.
TEST(ViewStyle, ASelectionShowsAndItsTextReadsInEveryPalette) {
  for (const NamedPalette& p : palettes()) {
    SCOPED_TRACE(p.name);
    QColor tint = p.palette.color(QPalette::Highlight);
    tint.setAlphaF(0.08);
    for (const QColor& unselected :
         {p.palette.color(QPalette::Button), p.palette.color(QPalette::Window), tint}) {
      const style::SelectedColors colors = style::selectedColors(p.palette, unselected);
      const QColor under = style::paintedOver(unselected, p.palette.color(QPalette::Window));
      EXPECT_GE(style::contrast(colors.fill, under), style::indicatorContrast)
          << colors.fill.name().toStdString() << " against " << under.name().toStdString();
      // As a message bubble's text: with the margin thin strokes lose.
      EXPECT_GE(style::contrast(colors.text, colors.fill),
                style::readableContrast * style::strokeMargin - 0.01)
          << colors.text.name().toStdString() << " on " << colors.fill.name().toStdString();
    }
    const QColor text = p.palette.color(QPalette::HighlightedText);
    EXPECT_GE(style::contrast(text, style::fillUnder(p.palette.color(QPalette::Highlight), text)),
              style::readableContrast * style::strokeMargin - 0.01);

    // A selected row on a list (Base) or the sidebar (Window), with its
    // window in front and behind: the inactive group here holds Qt's
    // default selection, white on a blue it reads 3.6:1 on.
    QPalette rows = p.palette;
    rows.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
    rows.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    for (const auto unselected : {QPalette::Base, QPalette::Window}) {
      const QPalette shown = style::withReadableSelection(rows, unselected);
      EXPECT_EQ(shown.currentColorGroup(), rows.currentColorGroup());
      for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        SCOPED_TRACE(group == QPalette::Active ? "active" : "inactive");
        const QColor fill = shown.color(group, QPalette::Highlight);
        const QColor ink = shown.color(group, QPalette::HighlightedText);
        EXPECT_GE(style::contrast(ink, fill), style::readableContrast * style::strokeMargin - 0.01)
            << ink.name().toStdString() << " on " << fill.name().toStdString();
        EXPECT_GE(style::contrast(fill, rows.color(group, unselected)), style::indicatorContrast);
        // A desktop whose own selection reads and shows keeps it.
        const QColor given = rows.color(group, QPalette::Highlight);
        const QColor givenText = rows.color(group, QPalette::HighlightedText);
        if (style::contrast(givenText, given) >= style::readableContrast * style::strokeMargin &&
            style::contrast(given, rows.color(group, unselected)) >= style::indicatorContrast) {
          EXPECT_EQ(fill, given);
          EXPECT_EQ(ink, givenText);
        }
      }
    }
  }
}

// A focus ring stands 3:1 apart from what it is drawn on, with the margin
// of a thin stroke, whatever that is: the window, a button's face, the
// accent as a selection or a prominent button's fill, a selected tab's fill;
// and from a face's shading too.
TEST(ViewStyle, AFocusRingStandsApartFromWhatItIsDrawnOn) {
  const double aim = style::indicatorContrast * style::strokeMargin - 0.01;
  for (const NamedPalette& p : palettes()) {
    SCOPED_TRACE(p.name);
    const QPalette& palette = p.palette;
    const QColor accent = palette.color(QPalette::Highlight);
    for (const QColor& under :
         {palette.color(QPalette::Window), palette.color(QPalette::Button), accent,
          style::fillUnder(accent, palette.color(QPalette::HighlightedText)),
          style::selectedColors(palette, palette.color(QPalette::Button)).fill}) {
      const QColor ring = style::focusRingColor(palette, under);
      EXPECT_GE(style::contrast(ring, under), aim)
          << ring.name().toStdString() << " on " << under.name().toStdString();
    }
    const QColor face = palette.color(QPalette::Button);
    const QColor shading = face.lightness() < 128 ? face.lighter(170) : face.darker(115);
    const QColor ring = style::focusRingColor(palette, face, shading);
    EXPECT_GE(style::contrast(ring, face), aim);
    EXPECT_GE(style::contrast(ring, shading), aim);
  }
}

// An unchecked box or radio shows where it is: the style's own outline and
// fill melt into a dark or black window.
TEST(ViewStyle, AnUncheckedBoxShowsInEveryPalette) {
  for (const NamedPalette& p : palettes()) {
    SCOPED_TRACE(p.name);
    QCheckBox box(QStringLiteral("Favorites"));
    QRadioButton radio(QStringLiteral("English"));
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(&box), static_cast<QAbstractButton*>(&radio)}) {
      SCOPED_TRACE(button->metaObject()->className());
      button->setPalette(p.palette);
      button->resize(button->sizeHint());
      QStyleOptionButton option;
      option.initFrom(button);
      const QRect indicator = button->style()->subElementRect(
          button == &box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
          &option, button);
      const QImage image = button->grab().toImage();
      const QColor window = p.palette.color(QPalette::Window);
      double strongest = 1;
      for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
          strongest = std::max(strongest, style::contrast(image.pixelColor(x, y), window));
      EXPECT_GE(strongest, style::indicatorContrast);
    }
  }
}

// A field's clear button takes the text colour of the palette it is painted
// in: the style's own icon kept the one of the palette at start.
TEST(ViewStyle, AClearButtonFollowsAPaletteSwitch) {
  ScopedApplicationPalette dark(darkPalette());
  QLineEdit field(QStringLiteral("login"));
  style::enableClearButton(&field);
  auto* clear = field.findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
  ASSERT_NE(clear, nullptr);
  for (const NamedPalette& p : palettes()) {
    SCOPED_TRACE(p.name);
    ScopedApplicationPalette switched(p.palette);
    const QColor ink = inkOf(clear->icon().pixmap(16, 16));
    EXPECT_TRUE(looksLike(ink, p.palette.color(QPalette::WindowText))) << ink.name().toStdString();
  }
}

TEST(ScreenshotCheck, FaintTextIsFoundFromItsPixelsAndAnIconOnlyWidgetIsLeftAlone) {
  struct Case {
    const char* name;
    QColor ink;
    bool faint;
  };
  const Case cases[] = {
      {"half-transparent black on dark", QColor(0, 0, 0, 128), true},
      {"mid grey on dark", QColor(0x55, 0x58, 0x5C), true},
      {"light grey on dark", QColor(0xA0, 0xA3, 0xA6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget root;
    root.resize(300, 60);
    QPalette palette = root.palette();
    palette.setColor(QPalette::Window, QColor(0x2A, 0x2E, 0x32));
    palette.setColor(QPalette::WindowText, c.ink);
    root.setPalette(palette);
    root.setAutoFillBackground(true);
    QLabel label(QStringLiteral("Messages 1,024 · 3 minutes ago"), &root);
    QFont small = label.font();
    small.setPointSizeF(8);
    label.setFont(small);
    label.setGeometry(10, 10, 280, 20);
    QLabel icon(&root);  // a symbol shows no text to measure
    QPixmap dot(12, 12);
    dot.fill(QColor(0x30, 0x33, 0x36));
    icon.setPixmap(dot);
    icon.setGeometry(10, 34, 12, 12);
    const QStringList faults = faintText(root, root.grab().toImage());
    EXPECT_EQ(faults.size(), c.faint ? 1 : 0) << faults.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace tamsel::app::testing
