#include "Models/FileReferenceExtractor.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "Platform/LocalizedText.h"

namespace tamsel::app {

const char16_t* const FileReferenceExtractor::pattern =
    u"(?<![A-Za-z0-9_./~:-])(?:~|/|\\.{1,2}/|[A-Za-z0-9_+.-]+/)"
    u"[A-Za-z0-9_+@%./=-]+\\.[A-Za-z0-9]{1,12}(?::[0-9]+){0,2}";

namespace {

bool isAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A match may not begin right after one of these.
bool isLookbehindBlocker(char16_t c) {
  return isAlnum(c) || c == u'_' || c == u'.' || c == u'/' || c == u'~' || c == u':' || c == u'-';
}
// Characters of a folder name before its slash: [A-Za-z0-9_+.-]
bool isFolderChar(char16_t c) {
  return isAlnum(c) || c == u'_' || c == u'+' || c == u'.' || c == u'-';
}
// Characters of the path body: [A-Za-z0-9_+@%./=-]
bool isBodyChar(char16_t c) {
  return isAlnum(c) || c == u'_' || c == u'+' || c == u'@' || c == u'%' || c == u'.' || c == u'/' ||
         c == u'=' || c == u'-';
}

class Matcher {
 public:
  explicit Matcher(QStringView text) : text_(text), n_(text.size()) {}

  QStringList all() {
    QStringList out;
    qsizetype s = 0;
    while (s < n_) {
      const qsizetype end = matchAt(s);
      if (end > s) {
        out.append(text_.mid(s, end - s).toString());
        s = end;
      } else {
        ++s;
      }
    }
    return out;
  }

 private:
  char16_t at(qsizetype i) const { return text_[i].unicode(); }

  // The end of the match that starts at `s`, or -1.
  qsizetype matchAt(qsizetype s) {
    if (s > 0 && isLookbehindBlocker(at(s - 1))) return -1;
    const qsizetype bodyStart = prefixEnd(s);
    if (bodyStart < 0 || bodyStart >= n_ || !isBodyChar(at(bodyStart))) return -1;

    // The greedy body backtracks to the last "." that is followed by an
    // extension character inside the run of body characters; it must leave
    // at least one body character before it.
    const qsizetype dot = lastDotBeforeExtension(bodyStart);
    if (dot < bodyStart + 1) return -1;

    qsizetype end = dot + 1;
    while (end < n_ && end - (dot + 1) < 12 && isAlnum(at(end))) ++end;
    for (int group = 0; group < 2; ++group) {
      if (end + 1 < n_ && at(end) == u':' && isDigit(at(end + 1))) {
        end += 2;
        while (end < n_ && isDigit(at(end))) ++end;
      } else {
        break;
      }
    }
    return end;
  }

  // Where the body starts after the prefix at `s` ("~", "/", "./", "../" or a
  // folder name and its slash), or -1. A folder-name run cannot contain "/",
  // so its slash can only be the character right after the run; "./" and
  // "../" are folder-name runs as well and end at the same place.
  qsizetype prefixEnd(qsizetype s) {
    const char16_t c = at(s);
    if (c == u'~' || c == u'/') return s + 1;
    if (!isFolderChar(c)) return -1;
    const qsizetype runEnd = folderRunEnd(s);
    return runEnd < n_ && at(runEnd) == u'/' ? runEnd + 1 : -1;
  }

  // Runs are maximal, so every start inside a run shares its end; caching the
  // last run keeps the whole scan linear.
  qsizetype folderRunEnd(qsizetype s) {
    if (s >= folderRunStart_ && s < folderRunEnd_) return folderRunEnd_;
    qsizetype e = s;
    while (e < n_ && isFolderChar(at(e))) ++e;
    folderRunStart_ = s;
    folderRunEnd_ = e;
    return e;
  }

  qsizetype lastDotBeforeExtension(qsizetype p) {
    if (!(p >= bodyRunStart_ && p < bodyRunEnd_)) {
      qsizetype e = p;
      qsizetype lastDot = -1;
      while (e < n_ && isBodyChar(at(e))) {
        if (at(e) == u'.' && e + 1 < n_ && isAlnum(at(e + 1))) lastDot = e;
        ++e;
      }
      bodyRunStart_ = p;
      bodyRunEnd_ = e;
      bodyRunLastDot_ = lastDot;
    }
    // The cached dot is the last one in [bodyRunStart_, run end); when it lies
    // before p there is none after p either.
    return bodyRunLastDot_ >= p ? bodyRunLastDot_ : -1;
  }

  QStringView text_;
  qsizetype n_;
  qsizetype folderRunStart_ = 0, folderRunEnd_ = 0;
  qsizetype bodyRunStart_ = 0, bodyRunEnd_ = 0, bodyRunLastDot_ = -1;
};

}  // namespace

QStringList FileReferenceExtractor::matches(QStringView text) { return Matcher(text).all(); }

QList<SessionFileReference> FileReferenceExtractor::references(
    const QList<ConversationMessage>& messages) {
  QHash<QString, qint64> counts;
  QStringList firstSeenOrder;
  for (const auto& message : messages) {
    // A path counts once per message however often the message repeats it.
    QSet<QString> inMessage;
    for (QString& path : matches(message.text)) inMessage.insert(std::move(path));
    for (const QString& path : inMessage) {
      auto it = counts.find(path);
      if (it == counts.end()) {
        counts.insert(path, 1);
        firstSeenOrder.append(path);
      } else {
        ++*it;
      }
    }
  }

  QList<SessionFileReference> out;
  out.reserve(firstSeenOrder.size());
  for (const QString& path : firstSeenOrder) out.append({path, counts.value(path)});
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  std::stable_sort(out.begin(), out.end(), [&collator](const auto& a, const auto& b) {
    if (a.messageCount != b.messageCount) return a.messageCount > b.messageCount;
    return collator.compare(a.path, b.path) < 0;
  });
  return out;
}

}  // namespace tamsel::app
