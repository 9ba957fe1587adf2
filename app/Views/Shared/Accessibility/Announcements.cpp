// The window's spoken status: what an action's result says to a reader
// wherever the keyboard is.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <utility>

#include "Support/AppLanguage.h"
#include "Support/L10n.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/AccessibilityInternals.h"

namespace tamsel::app::a11y {

using namespace detail;

namespace {

// The window's spoken status. AT-SPI in this Qt has no announcement event,
// and Orca ignores a name change of anything but the focus; what it does
// speak, wherever the focus is, is a notification (or an alert) becoming
// shown. So the status is a notification named by its text, hidden and
// shown again for each message.
class Announcement final : public QWidget {
 public:
  explicit Announcement(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("a11y-announcement"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Nothing to see: the eye has the status where the action showed it.
    setGeometry(0, 0, 0, 0);
    window->installEventFilter(this);
  }

  // A window shown again would show its last status again, and a reader
  // would hear it anew: the status goes with the window. A status said as a
  // window opens waits for it to be active: a reader speaks the window
  // then, and would cut a status said before.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    switch (event->type()) {
      case QEvent::Hide:
        if (!isHidden()) hide();
        waiting_.reset();
        break;
      case QEvent::Show:
        opening_ = true;
        break;
      case QEvent::WindowActivate:
        opening_ = false;
        if (waiting_) {
          const auto [text, how] = *std::exchange(waiting_, std::nullopt);
          say(text, how);
        }
        break;
      default:
        break;
    }
    return false;
  }

  Urgency urgency = Urgency::polite;
  QString said() const { return said_; }

  void say(const QString& text, Urgency how) {
    if (opening_ && !parentWidget()->isActiveWindow()) {
      waiting_ = std::pair(text, how);
      return;
    }
    urgency = how;
    const bool wasShown = isVisible();
    if (wasShown) {
      QAccessibleEvent hide(this, QAccessible::ObjectHide);
      send(&hide);
    }
    if (said_ != text) {
      said_ = text;
      QAccessibleEvent renamed(this, QAccessible::NameChanged);
      send(&renamed);
    }
    if (!wasShown) show();
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    send(&shown, !wasShown);  // show() sends its own
  }

 private:
  QString said_;
  // Shown and not yet active since; a window made for a status is opening
  // unless it is active already.
  bool opening_ = true;
  std::optional<std::pair<QString, Urgency>> waiting_;
};

class AnnouncementAccessible final : public QAccessibleWidget {
 public:
  explicit AnnouncementAccessible(Announcement* announcement)
      : QAccessibleWidget(announcement, QAccessible::Notification) {}
  QAccessible::Role role() const override {
    return announcement()->urgency == Urgency::assertive ? QAccessible::AlertMessage
                                                         : QAccessible::Notification;
  }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? announcement()->said() : QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.offscreen = false;
    return state;
  }

 private:
  Announcement* announcement() const { return static_cast<Announcement*>(widget()); }
};

}  // namespace

QAccessibleInterface* detail::announcementInterface(QObject* object) {
  auto* announcement = dynamic_cast<Announcement*>(object);
  return announcement ? new AnnouncementAccessible(announcement) : nullptr;
}

void announce(QWidget* from, const QString& text, Urgency urgency) {
  if (!from || text.trimmed().isEmpty()) return;
  installInterfaces();
  QWidget* window = from->window();
  Announcement* status = nullptr;
  for (QObject* child : window->children())
    if ((status = dynamic_cast<Announcement*>(child))) break;
  if (!status) status = new Announcement(window);
  detail::afterDueFocus([status = QPointer<Announcement>(status), said = text.simplified(),
                         urgency] {
    if (status) status->say(said, urgency);
  });
}

void StatusVoice::show(QWidget* from, const std::optional<QString>& text, Urgency urgency) {
  const bool shown = text && !text->trimmed().isEmpty();
  // A switch of language renders every text again: an export's result that
  // stayed on screen was heard anew in the new language.
  const QString language = languageCode(L10n::language());
  const bool reworded = shown && said_ && language != language_;
  if (shown && text != said_ && !reworded) announce(from, *text, urgency);
  said_ = shown ? text : std::nullopt;
  language_ = language;
}

}  // namespace tamsel::app::a11y
