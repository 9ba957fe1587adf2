#pragma once

// Every window keeps within the screen it opens on, its frame too: its size
// and its least size are capped at the room there, and a window whose
// content needs more scrolls that content inside itself.

#include <QScrollArea>
#include <QSize>

class QWidget;

namespace tamsel::app {

// What a window manager's frame adds around a window, title bar included,
// before the window is framed and the real frame can be measured.
inline constexpr QSize windowFrameAllowance{24, 48};

// The room a window has on the screen `near` shows on (the window itself, or
// the window it opens over): that screen's available area less a frame's
// worth. Invalid where no screen is known.
QSize windowRoom(const QWidget* near);

// The size `content` needs shown `width` pixels wide (its size hint's width
// when negative): its height at that width where text in it wraps, as a
// word-wrapped label's own size hint guesses a width of its own. A window is
// as large as this where the screen has the room.
QSize neededAt(const QWidget* content, int width = -1);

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
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QSize bounded(QSize wanted) const;
  // Grows the window by what of the content is out of sight, within the
  // room: a wrapped text's height is known only once it shows, and a new
  // language or font may lengthen it later.
  void growWindowToContent();
  // A stop of the keyboard while the content is cut, none once it is whole.
  void takeKeysWhileCut();

  QSize around_;
};

}  // namespace tamsel::app
