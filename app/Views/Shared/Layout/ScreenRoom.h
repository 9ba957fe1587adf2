#pragma once

// Every window keeps within the screen it opens on, its frame too: its size
// and its least size are capped at the room there, and a window whose
// content needs more scrolls that content inside itself.

#include <QScrollArea>
#include <QSize>

#include "Platform/Qt/WindowRoom.h"

class QAbstractScrollArea;
class QWidget;

namespace tamsel::app {

// The size `content` needs shown `width` pixels wide (its size hint's width
// when negative): its height at that width where text in it wraps, as a
// word-wrapped label's own size hint guesses a width of its own. A window is
// as large as this where the screen has the room.
QSize neededAt(const QWidget* content, int width = -1);

// Makes `area` a stop of the keyboard while its content is cut (either way)
// and holds a text no control of it brings into view, none otherwise: the
// arrows and page keys scroll it both ways, Home and End (Ctrl too) to its
// ends, so such a text is still read. Its window opens on the first control
// it holds, not on the area. Named "Scrolling Text" unless named already;
// it shows a focus ring.
void stopWhileCut(QAbstractScrollArea* area);

// When the window `area` fills grows by what of its content is out of sight,
// within the room: `always` as it shows and whenever the content lays itself
// out anew (a wrapped text measured once it shows, a language, a font);
// `whileWhole` as content the window held whole lengthens (a status loaded
// after the window opened lengthened Settings' form, which then scrolled
// where the screen had room for all of it), about the window's middle; a
// window shorter than its content (the user's drag) being left so.
enum class ContentGrowth { always, whileWhole };
void growWindowWithContent(QScrollArea* area, ContentGrowth growth);

// A frameless scroll area for a window's whole content: as large as the
// content asks where the screen has the room, and no larger than the room
// (less `around`, what the window adds around the area) where it has not, the
// content scrolling then. What the content asks is its height at the width
// it is shown at, so text that wraps (a word-wrapped label, whose own size
// hint guesses a width) is whole. The window's least size follows from the
// area's, so it never exceeds the screen either. Cut, the area is a stop of
// the keyboard of its own (arrows, page keys, Home and End scroll it), so
// text no control reaches is still read; whole, it is none.
class ScreenBoundScroll final : public QScrollArea {
  Q_OBJECT

 public:
  explicit ScreenBoundScroll(QWidget* content, QSize around = QSize(0, 0),
                             QWidget* parent = nullptr);

  // What the window adds around the area, as it changes (a row of buttons
  // below it in another language or font).
  void setAround(QSize around);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSize bounded(QSize wanted) const;

  QSize around_;
};

}  // namespace tamsel::app
