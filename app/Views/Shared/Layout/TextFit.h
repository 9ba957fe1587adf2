#pragma once

// Text that shortens itself to the room it has. Such a widget says so
// (markElidesText), and checks for clipped text pass it by, as its full text
// is never meant to fit.

#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <array>

namespace tamsel::app {

inline constexpr char elidesTextProperty[] = "elidesText";

inline void markElidesText(QWidget* widget) { widget->setProperty(elidesTextProperty, true); }

// How much larger than ten points `font` is, at least 1: a window's roomy
// default size grows by as much, so a large desktop font finds the room a
// usual one has.
double fontScale(const QFont& font);

// `path` in `room` pixels: whole when it fits, else cut at the end of its
// folders ("/home/ada/.codex/ses…/rollout-a1.jsonl") so the file name stays
// whole, and cut in its middle only when the file name alone is too long.
QString elidedPath(const QString& path, const QFontMetricsF& metrics, qreal room);

// Shows a path in a plain QLabel at whatever width the label has, cut as
// elidedPath cuts it, the whole path its tooltip then. The label's text is
// what is shown (and can be selected), so it never reaches past the label.
class PathElider final : public QObject {
 public:
  // Belongs to `label`.
  explicit PathElider(QLabel* label);
  void setPath(const QString& path);
  const QString& path() const { return path_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show();

  QLabel* label_;
  QString path_;
};

// A plain-text label of at most `maximumLines` lines, wrapped at word
// boundaries (inside a word too long for a line): a text too long for them
// ends in "…" on the last line (the whole text is its tooltip then) instead
// of being cut or widening its row. Line breaks in the text read as spaces.
class ElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = {}, int maximumLines = 1, QWidget* parent = nullptr);
  int maximumLines() const { return maximumLines_; }
  // Where a one-line text too long is cut: at its end (the default) or in its
  // middle, for a path whose file name matters (see elidedPath).
  void setElideMode(Qt::TextElideMode mode);
  // The lines as painted at `width` (the current width when absent).
  QStringList shownLines(int width = -1) const;

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return maximumLines_ > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QStringList wrappedLines(const QString& text, qreal room) const;

  int maximumLines_;
  Qt::TextElideMode elideMode_ = Qt::ElideRight;
  // Layouts ask a label's height at the same few widths again and again (a
  // list row's size, each pass of nested layouts, the paint): the lines of
  // the last widths are kept while the text and the font stay as they were.
  struct ShownAt {
    qreal room = -1;
    QStringList lines;
  };
  mutable QString shownText_;
  mutable QFont shownFont_;
  mutable std::array<ShownAt, 4> shown_;
  mutable qsizetype nextShown_ = 0;
};

}  // namespace tamsel::app
