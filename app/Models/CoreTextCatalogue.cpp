#include "Models/CoreTextCatalogue.h"

#include <QList>
#include <QRegularExpression>

#include "Support/L10n.h"

namespace tamsel::app {

namespace {

struct Form {
  QString english;
  QString literal;  // a part no other text is likely to hold: tried before the expression
  QRegularExpression expression;
  bool lastIsCoreText = false;  // the last place holds a reason, itself one of the forms
};

Form form(const char16_t* english, bool lastIsCoreText) {
  Form f;
  f.english = QString::fromUtf16(english);
  f.lastIsCoreText = lastIsCoreText;
  static const QRegularExpression place(QStringLiteral("%[1-9]"));
  QString pattern = QStringLiteral("^");
  qsizetype from = 0;
  QRegularExpressionMatchIterator it = place.globalMatch(f.english);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const QString part = f.english.mid(from, m.capturedStart() - from);
    if (part.size() > f.literal.size()) f.literal = part;
    // The last place takes the rest of the text; the others as little as
    // the next part lets them (a path before ": " stops there).
    pattern += QRegularExpression::escape(part) +
               (it.hasNext() || m.capturedEnd() < f.english.size() ? QStringLiteral("(.*?)")
                                                                   : QStringLiteral("(.*)"));
    from = m.capturedEnd();
  }
  const QString tail = f.english.mid(from);
  if (tail.size() > f.literal.size()) f.literal = tail;
  pattern += QRegularExpression::escape(tail) + QStringLiteral("$");
  f.expression = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
  return f;
}

// Every text the readers and the index report to the user: the issue's
// title, a source that failed, a file left out, and the reasons they give.
// An error number's text after them is the system's and stays as written.
const QList<Form>& forms() {
  static const QList<Form> all{
      form(u"Parser issue", false),
      form(u"%1 source failed at %2: %3", true),
      form(u"%1 source at %2: skipped %3 of the store at %4: %5", true),
      form(u"%1 source at %2: skipped %3: %4", true),
      form(u"could not read %1: %2", true),
      form(u"%1 returned 0 messages", false),
      form(u"failed to read history file: %1", true),
      form(u"history file format is not supported yet", false),
      form(u"stream did not contain valid UTF-8", false),
      form(u"cannot be reached: the link at %1 leads nowhere", false),
      form(u"cannot be reached: the folder %1 cannot be searched (permission denied)", false),
      form(u"cannot be reached: the folder %1 cannot be listed (permission denied)", false),
      form(u"cannot be reached: permission is denied on the way to what the link at %1 names",
           false),
      form(u"cannot be reached: nothing is there", false),
  };
  return all;
}

// The places filled in one pass: a path may hold "%2" itself.
QString filled(const QString& shape, const QStringList& values) {
  QString out;
  out.reserve(shape.size() + 64);
  for (qsizetype i = 0; i < shape.size(); ++i) {
    const QChar c = shape.at(i);
    if (c == u'%' && i + 1 < shape.size() && shape.at(i + 1) >= u'1' && shape.at(i + 1) <= u'9') {
      const qsizetype n = shape.at(i + 1).unicode() - u'1';
      if (n < values.size()) {
        out += values.at(n);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

std::optional<QString> catalogueText(const QString& text, AppLanguage language) {
  for (const Form& f : forms()) {
    if (!text.contains(f.literal)) continue;
    const QRegularExpressionMatch m = f.expression.match(text);
    if (!m.hasMatch()) continue;
    QStringList values = m.capturedTexts().mid(1);
    if (f.lastIsCoreText && !values.isEmpty())
      values.last() = catalogueText(values.last(), language).value_or(values.last());
    return filled(L10n::text(f.english, language), values);
  }
  return std::nullopt;
}

}  // namespace tamsel::app
