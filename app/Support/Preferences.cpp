#include "Support/Preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "support/paths.h"

namespace tamsel::app {

namespace {

QMutex& standardMutex() {
  static QMutex mutex;
  return mutex;
}

std::shared_ptr<Preferences>& standardInstance() {
  static std::shared_ptr<Preferences> instance;
  return instance;
}

bool isDecoded(const QVariant& value) {
  return value.metaType() == QMetaType::fromType<Preferences::DecodedPtr>();
}

Preferences::DecodedPtr decodedIn(const QVariant& value) {
  return isDecoded(value) ? value.value<Preferences::DecodedPtr>() : nullptr;
}

// The value as the file would hold it; a decoded one is encoded for it.
QVariant storedForm(const QVariant& value) {
  if (const auto decoded = decodedIn(value)) return decoded->stored();
  return value;
}

// What counts as the same value, in one place. Two values are the same when
// the file would hold the same text for both (sameText); a decoded value is
// the same as another decoded one when it is that very one, or its Decoded
// says so (Decoded::sameAs) without encoding either; and a text decoded
// once is known to decode alike while it is the same text in memory
// (sharesText), at no cost to tell.
bool sameText(const QVariant& a, const QVariant& b) {
  // Texts compare as they are: the escaping of the file's form is the same
  // for both, and costs a copy of a big value.
  if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
    return a.toString() == b.toString();
  return SettingsText::valueText(a) == SettingsText::valueText(b);
}

bool sharesText(const QVariant& a, const QVariant& b) {
  if (a.typeId() != QMetaType::QString || b.typeId() != QMetaType::QString) return false;
  const auto& x = *static_cast<const QString*>(a.constData());
  const auto& y = *static_cast<const QString*>(b.constData());
  return x.size() == y.size() && x.constData() == y.constData();
}

// Keys whose values differ between two views, without encoding a decoded
// value: one held decoded is the same only as itself (a new view of the
// file keeps a decoded value it holds alike).
QStringList differingKeys(const SettingsValues& before, const SettingsValues& after) {
  const auto same = [](const QVariant& a, const QVariant& b) {
    if (isDecoded(a) || isDecoded(b)) return decodedIn(a) == decodedIn(b);
    return sameText(a, b);
  };
  QStringList keys;
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    const auto other = after.constFind(it.key());
    if (other == after.cend() || !same(*it, *other)) keys.append(it.key());
  }
  for (auto it = after.cbegin(); it != after.cend(); ++it)
    if (!before.contains(it.key())) keys.append(it.key());
  return keys;
}

bool inGroup(const QString& key, const QStringList& groups) {
  return std::any_of(groups.begin(), groups.end(),
                     [&](const QString& group) { return key.startsWith(group); });
}

}  // namespace

QByteArray Preferences::standardFilePath() {
  // As the XDG base directory spec reads it: XDG_CONFIG_HOME only when it is
  // an absolute path, else .config in the account's home, found as the
  // index finds it. Its bytes as they are: a QString would make those that
  // are no UTF-8 U+FFFD. A home that is not there is never made: the store
  // goes where it goes without a home.
  if (QByteArray config = qgetenv("XDG_CONFIG_HOME");
      config.startsWith('/') && !paths::would_make_home(config.toStdString()))
    return config + "/Tamsel/Tamsel.conf";
  if (const auto home = paths::home_dir(); home && !paths::would_make_home(*home / ".config"))
    return QByteArray::fromStdString(home->native()) + "/.config/Tamsel/Tamsel.conf";
  return QByteArray::fromStdString(paths::private_user_folder().native()) + "/Tamsel.conf";
}

void Preferences::WriterClock::waitUntil(std::condition_variable& wake,
                                         std::unique_lock<std::mutex>& lock, TimePoint until) {
  if (until == TimePoint::max())
    wake.wait(lock);
  else
    wake.wait_until(lock, until);
}

Preferences::Preferences(const SettingsPath& iniFilePath, QObject* parent)
    : Preferences(iniFilePath, std::make_shared<SettingsFileSystem>(), {}, parent) {}

Preferences::Preferences(const SettingsPath& iniFilePath, std::shared_ptr<SettingsFileSystem> files,
                         std::shared_ptr<WriterClock> clock, QObject* parent)
    : QObject(parent),
      fileName_(QFile::decodeName(iniFilePath.bytes)),
      filePath_(iniFilePath.bytes),
      files_(std::move(files)),
      clock_(clock ? std::move(clock) : std::make_shared<WriterClock>()) {
  seen_ = stamp();
  const SettingsFileRead read = readSettingsFile(filePath_, *files_);
  if (read.state == SettingsFileRead::State::read) {
    SettingsText::Layout layout;
    base_ = SettingsText::parse(read.bytes, &layout);
    view_ = FileView{read.bytes, std::move(layout), base_, {}};
  }
  // Told at once: a store taken by another user (a run under sudo) otherwise
  // looks like a first start.
  if (read.state == SettingsFileRead::State::failed) readFailure_ = read.error;
  values_ = base_;
  if (QCoreApplication::instance()) {
    reloadTimer_ = new QTimer(this);
    reloadTimer_->setSingleShot(true);
    reloadTimer_->setInterval(std::chrono::milliseconds(50));
    connect(reloadTimer_, &QTimer::timeout, this, &Preferences::reload);
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, reloadTimer_,
            qOverload<>(&QTimer::start));
    connect(watcher_, &QFileSystemWatcher::fileChanged, reloadTimer_, qOverload<>(&QTimer::start));
    watchFile();
  }
}

Preferences::~Preferences() {
  // What is still waiting gets one more try before the end, unless the
  // owner made it already.
  writeLast();
  if (writer_.joinable()) writer_.join();
}

bool Preferences::writeLast(std::chrono::milliseconds atMost) {
  std::unique_lock lock(mutex_);
  if (lastWriteBegun_) {
    written_.wait(lock, [this] { return lastWritten_.has_value(); });
    return *lastWritten_;
  }
  lastWriteBegun_ = true;
  // A write already waiting for the lock gives up then too.
  lockCutOff_ = (std::chrono::steady_clock::now() + atMost).time_since_epoch().count();
  if (!pending_.isEmpty() || requestsAnswered_ < requests_) {
    flushNow_ = true;
    const quint64 request = ++requests_;
    if (!writer_.joinable()) writer_ = std::thread(&Preferences::writeChanges, this);
    writeWanted_.notify_one();
    written_.wait(lock, [&] { return requestsAnswered_ >= request; });
  }
  closing_ = true;
  lastWritten_ = pending_.isEmpty();
  writeWanted_.notify_one();
  written_.notify_all();
  if (!*lastWritten_) {
    std::fprintf(stderr,
                 "tamsel: the settings file %s could not be written (%s): the changes "
                 "made since it was last written are lost\n",
                 filePath_.constData(),
                 qUtf8Printable(writeFailure_.value_or(QStringLiteral("no answer in time"))));
    std::fflush(stderr);
  }
  return *lastWritten_;
}

void Preferences::watchFile() {
  if (!watcher_) return;
  const QString folder = QFileInfo(fileName_).absolutePath();
  // A replaced file is a new one: its watch goes with the old, so the
  // folder is watched too, and the file again after each change.
  if (QFileInfo::exists(folder) && !watcher_->directories().contains(folder))
    watcher_->addPath(folder);
  if (QFileInfo::exists(fileName_) && !watcher_->files().contains(fileName_))
    watcher_->addPath(fileName_);
}

void Preferences::applyChange(SettingsValues& values, const Change& change,
                              QList<std::pair<QString, QVariant>>* keepAside) {
  switch (change.kind) {
    case Change::Kind::set:
      values.insert(change.key, change.value);
      return;
    case Change::Kind::remove: {
      // As in the settings file, the keys under it go with it.
      const QString group = change.key + u'/';
      values.removeIf([&](const auto& entry) {
        return entry.key() == change.key || entry.key().startsWith(group);
      });
      return;
    }
    case Change::Kind::update: {
      const QVariant stored = values.value(change.key);
      const Update result = change.apply(stored);
      if (!result.value) return;
      if (keepAside && result.keepStoredAside && stored.isValid() &&
          !sameText(stored, *result.value))
        keepAside->append({change.key, stored});
      values.insert(change.key, *result.value);
      return;
    }
    case Change::Kind::edit:
      applyChanges(values, {change}, keepAside, nullptr);
      return;
  }
}

void Preferences::applyChanges(SettingsValues& values, const QList<Change>& changes,
                               QList<std::pair<QString, QVariant>>* keepAside,
                               QHash<QString, DecodedPtr>* decodedValues,
                               const KnownDecodedValues* known) {
  // The value of `key` decoded for editing: a copy of the one known, when
  // it was decoded from this very text, else decoded.
  const auto open = [&](const QString& key, Decode decode) {
    const QVariant stored = storedForm(values.value(key));
    if (known) {
      const auto it = known->constFind(key);
      if (it != known->cend() && it->decode == decode && sharesText(stored, it->stored)) {
        if (auto copy = it->value->copy()) {
          copy->damaged = it->damaged;
          return copy;
        }
      }
    }
    return decode(stored);
  };
  struct Open {
    Decode decode = nullptr;
    std::shared_ptr<Decoded> value;
    bool edited = false;
  };
  QHash<QString, Open> opened;
  // The edited value goes back in its stored form.
  const auto close = [&](QHash<QString, Open>::iterator it) {
    if (it->edited) {
      const QVariant stored = storedForm(values.value(it.key()));
      QVariant encoded = it->value->encode();
      if (keepAside && it->value->damaged && stored.isValid() && !sameText(stored, encoded))
        keepAside->append({it.key(), stored});
      values.insert(it.key(), std::move(encoded));
    }
    // What the value now holds, decoded: all of it when edited (it was
    // encoded from this), else when all of the stored text read.
    if (decodedValues && (it->edited || !it->value->damaged))
      decodedValues->insert(it.key(), it->value);
    return opened.erase(it);
  };
  for (const Change& change : changes) {
    auto it = opened.find(change.key);
    if (change.kind == Change::Kind::edit) {
      if (it != opened.end() && it->decode != change.decode) {
        close(it);
        it = opened.end();
      }
      if (it == opened.end())
        it = opened.insert(change.key, Open{change.decode, open(change.key, change.decode)});
      if (change.edit(*it->value)) it->edited = true;
      continue;
    }
    // Anything else sees the edits made before it.
    if (change.kind == Change::Kind::remove) {
      const QString group = change.key + u'/';
      for (auto o = opened.begin(); o != opened.end();)
        o = o.key() == change.key || o.key().startsWith(group) ? close(o) : std::next(o);
    } else if (it != opened.end()) {
      close(it);
    }
    applyChange(values, change, keepAside);
    if (decodedValues) {
      const QString group = change.key + u'/';
      decodedValues->removeIf([&](const auto& entry) {
        return entry.key() == change.key ||
               (change.kind == Change::Kind::remove && entry.key().startsWith(group));
      });
    }
  }
  while (!opened.isEmpty()) close(opened.begin());
}

void Preferences::queue(Change change, bool appliedHere) {
  // Under the lock: the file takes the changes in the order they were made here.
  change.sequence = nextSequence_++;
  if (!appliedHere) applyChange(values_, change, nullptr);
  if (inGroup(change.key, ownGroups_)) applyChange(own_, change, nullptr);
  pending_.append(std::move(change));
  lastChange_ = clock_->now();
  if (!changedSinceAttempt_) firstChange_ = lastChange_;
  changedSinceAttempt_ = true;
  ++requests_;
  if (!writer_.joinable()) writer_ = std::thread(&Preferences::writeChanges, this);
  writeWanted_.notify_one();
}

namespace {

using WriterTime = Preferences::WriterClock::TimePoint;

// Changes made together (a window putting back its selection at start, a
// sentence typed into a note) are written together: once none has come for
// a moment, or a while after the first. Both grow with what the last write
// took, so a big store is written less often while the user keeps typing.
WriterTime gatheredChangesDue(WriterTime first, WriterTime last, WriterTime::duration cost) {
  using std::chrono::milliseconds;
  const WriterTime::duration quiet =
      std::clamp<WriterTime::duration>(cost, milliseconds(100), milliseconds(1000));
  const WriterTime::duration most =
      std::clamp<WriterTime::duration>(4 * cost, milliseconds(1000), milliseconds(10000));
  return std::min(last + quiet, first + most);
}

}  // namespace

void Preferences::writeChanges() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.isEmpty()) {
      flushNow_ = false;
      if (requestsAnswered_ < requests_) {
        requestsAnswered_ = requests_;
        written_.notify_all();
      }
    }
    const WriterTime now = clock_->now();
    // When the pending changes are written: at once when asked to wait for
    // them, else once gathered, else (a write failed, nothing changed since)
    // when the failed write is tried again.
    std::optional<WriterTime> due;
    if (!pending_.isEmpty()) {
      if (flushNow_)
        due = now;
      else if (changedSinceAttempt_)
        due = gatheredChangesDue(firstChange_, lastChange_, lastWriteCost_);
      else if (retryAt_)
        due = *retryAt_;
    }
    if (due && *due <= now) {
      attemptWrite(lock);
      continue;
    }
    if (closing_) return;
    if (reloadRequested_) {
      reloadRequested_ = false;
      lock.unlock();
      readAgain();
      lock.lock();
      continue;
    }
    clock_->waitUntil(writeWanted_, lock, due.value_or(WriterTime::max()));
  }
}

void Preferences::attemptWrite(std::unique_lock<std::mutex>& lock) {
  flushNow_ = false;
  changedSinceAttempt_ = false;
  // A write reads the file anyway.
  reloadRequested_ = false;
  const quint64 answering = requests_;
  const QList<Change> changes = pending_;
  lock.unlock();
  const WriterTime started = clock_->now();
  WriteResult result = writeOnce(changes);
  const WriterTime ended = clock_->now();
  lock.lock();
  // Left for a write of all that is pending now, which comes at once.
  if (result.overtaken) return;
  lastWriteCost_ = ended - started;

  Notice notice;
  if (result.written) {
    const quint64 upTo = changes.last().sequence;
    pending_.removeIf([upTo](const Change& c) { return c.sequence <= upTo; });
    notice.failureChanged = writeFailure_.has_value();
    writeFailure_.reset();
    retryAt_.reset();
    retryDelay_ = {};
  } else {
    notice.failureChanged = writeFailure_ != result.error;
    writeFailure_ = result.error;
    // Tried again by itself, soon and then less often, as what failed (a
    // full disk, a lock, an owner that cannot be kept) may last; a change
    // made meanwhile is tried at once.
    using std::chrono::milliseconds;
    retryDelay_ = std::clamp(retryDelay_ * 2, milliseconds(1000), milliseconds(30000));
    retryAt_ = ended + retryDelay_;
  }
  if (result.stamp) seen_ = result.stamp;
  if (result.file && readFailure_) {
    readFailure_.reset();
    notice.failureChanged = true;
  } else if (!result.readFailure.isEmpty() && readFailure_ != result.readFailure) {
    readFailure_ = result.readFailure;
    notice.failureChanged = true;
  }
  if (result.file) {
    lock.unlock();
    notice.changedKeys = rebase(std::move(*result.file), result.writtenDecoded);
    lock.lock();
  }
  for (const auto& [key, copy] : result.keptAside) keptAside_.append(copy);
  // A value kept aside, or replaced by another process, is no longer the
  // damage read; one still damaged is told again when decoded again.
  const qsizetype damagedBefore = damagedRead_.size();
  for (const auto& [key, copy] : result.keptAside) damagedRead_.removeAll(key);
  for (const QString& key : notice.changedKeys) damagedRead_.removeAll(key);
  if (damagedRead_.size() != damagedBefore)
    QMetaObject::invokeMethod(this, &Preferences::damagedValuesChanged, Qt::QueuedConnection);
  notice.keptAside = std::move(result.keptAside);
  notices_.append(std::move(notice));
  requestsAnswered_ = answering;
  written_.notify_all();
  QMetaObject::invokeMethod(this, &Preferences::deliverNotices, Qt::QueuedConnection);
}

Preferences::FileStamp Preferences::stamp() const {
  struct stat info {};
  if (::stat(filePath_.constData(), &info) != 0) return {};
  const auto nanoseconds = [](const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_nsec);
  };
  return {true,
          quint64(info.st_dev),
          quint64(info.st_ino),
          qint64(info.st_size),
          nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

namespace {

// The copy of a damaged value beside the file (never through a link, nor
// outside the store's folder): one already there with the same text (an
// earlier run's, or a retry's) counts, so a damage is kept once.
QString copyAside(const QByteArray& fileName, const QString& key, const QByteArray& text,
                  SettingsFileSystem& files, const retry::Deadline& until, QString* error) {
  const QByteArray name = QFile::encodeName(QString(key).replace(u'/', u'_'));
  for (int n = 1;; ++n) {
    const QByteArray copy = fileName + ".damaged-" + name + '-' + QByteArray::number(n);
    switch (keepSettingsCopy(copy, text, files, error, until)) {
      case SettingsCopy::kept:
        return QFile::decodeName(copy);
      case SettingsCopy::failed:
        return {};
      case SettingsCopy::taken:
        break;
    }
  }
}

}  // namespace

Preferences::WriteResult Preferences::writeOnce(const QList<Change>& changes) {
  WriteResult result;
  // Makes the store's folder too. A live holder is waited for this long.
  SettingsFileLock lock(filePath_);
  if (!lock.lock(std::chrono::seconds(5), &result.error, &lockCutOff_)) return result;
  // A call that keeps being interrupted fails this write, by the quit's
  // cut-off at the latest.
  const retry::Deadline until = retry::Deadline::after(kSettingsCallPatience, &lockCutOff_);
  // Under the lock no other writer is mid-way: what new files are left here
  // belong to writers that died before their rename.
  removeLeftoverTemporaryFiles(filePath_);
  // The change goes onto what is on disk now, which another process may have
  // changed since this one last read it.
  const FileStamp readStamp = stamp();
  // The file as this writer last read or wrote it needs no parse again.
  if (!view_ || !settingsFileHolds(filePath_, view_->bytes, *files_, until)) {
    view_.reset();
    const SettingsFileRead read = readSettingsFile(filePath_, *files_, until);
    if (read.state == SettingsFileRead::State::failed) {
      // What cannot be read is never written over: it may hold all the user kept.
      result.readFailure = read.error;
      result.error = QStringLiteral("it cannot be read (%1)").arg(read.error);
      return result;
    }
    if (read.state == SettingsFileRead::State::read) {
      view_.emplace();
      view_->bytes = read.bytes;
      view_->values = SettingsText::parse(read.bytes, &view_->layout);
    }
  }
  {
    // What the window decoded at the start, if the file still holds it.
    std::lock_guard guard(mutex_);
    if (view_)
      for (auto it = startDecoded_.cbegin(); it != startDecoded_.cend(); ++it)
        if (sharesText(view_->values.value(it.key()), it->stored))
          view_->decoded.insert(it.key(), *it);
    startDecoded_.clear();
  }
  const bool exists = view_.has_value();
  // Someone waits for changes made after this write took its own (the
  // quit, after typing into a big store): one write of them all is sooner
  // than this one and another. Nothing is on disk yet, so it may stop.
  const auto overtaken = [&] {
    std::lock_guard guard(mutex_);
    result.overtaken = flushNow_ && pending_.last().sequence > changes.last().sequence;
    return result.overtaken;
  };
  // A lock file removed while held lets another writer in: before each write
  // the lock is checked, and if lost, taken again and all done anew, at once.
  const auto lockLost = [&] {
    std::lock_guard guard(mutex_);
    return !lock.held() && (flushNow_ = result.overtaken = true);
  };
  const SettingsValues onDisk = exists ? view_->values : SettingsValues{};
  if (overtaken()) return result;
  result.file = onDisk;
  result.stamp = readStamp;
  SettingsValues next = onDisk;
  QList<std::pair<QString, QVariant>> aside;
  applyChanges(next, changes, &aside, &result.writtenDecoded, exists ? &view_->decoded : nullptr);
  if (overtaken()) return result;
  // The decoded values known of `values` (what the file holds after this
  // write): those the write left, each with the value of `next` it holds
  // decoded (all of its text read, or encoded from it), and those known
  // before; each only while `values` holds that very text.
  const auto knownIn = [&](const SettingsValues& values) {
    KnownDecodedValues known = exists ? view_->decoded : KnownDecodedValues{};
    for (auto it = result.writtenDecoded.cbegin(); it != result.writtenDecoded.cend(); ++it) {
      const auto edit = std::find_if(changes.crbegin(), changes.crend(), [&](const Change& c) {
        return c.key == it.key() && c.kind == Change::Kind::edit;
      });
      if (edit != changes.crend())
        known.insert(it.key(), {edit->decode, *it, next.value(it.key()), false});
    }
    known.removeIf([&](const auto& entry) {
      return !sharesText(values.value(entry.key()), entry.value().stored);
    });
    return known;
  };
  const QStringList changedKeys = differingKeys(onDisk, next);
  if (exists && changedKeys.isEmpty()) {
    view_->decoded = knownIn(view_->values);
    result.written = true;
    return result;
  }

  // Only the changed values are written anew: the rest of a big store (and
  // whatever another process or a damaged value holds) stays the file's own bytes.
  std::optional<QByteArray> text;
  SettingsText::Layout layout;
  if (exists) text = SettingsText::splice(view_->bytes, view_->layout, next, changedKeys, &layout);
  const bool spliced = text.has_value();
  if (!text) text = SettingsText::serialize(next);
  if (overtaken()) return result;

  QList<std::pair<QString, QByteArray>> keep;
  for (const auto& [key, stored] : aside)
    keep.append({key, stored.typeId() == QMetaType::QString ? stored.toString().toUtf8()
                                                            : SettingsText::valueText(stored)});
  // A value whose text did not read as it is (bytes that are no UTF-8, a
  // type this Qt cannot load) is kept aside as the file's own bytes before
  // this write replaces them: a spliced write replaces the changed values,
  // any other write all of them.
  if (exists) {
    const QStringList rewritten = spliced ? changedKeys : onDisk.keys();
    for (const QString& key : rewritten) {
      const auto place = view_->layout.values.constFind(key);
      if (place == view_->layout.values.cend()) continue;
      const QByteArray raw = view_->bytes.mid(place->text, place->end - place->text).trimmed();
      const QVariant read = storedForm(onDisk.value(key));
      const bool lossy = !QByteArrayView(raw).isValidUtf8() ||
                         (!read.isValid() && QByteArray(raw).replace('"', "") != "@Invalid()");
      if (!lossy) continue;
      keep.removeIf([&](const auto& entry) { return entry.first == key; });
      keep.append({key, raw});
    }
  }
  for (const auto& [key, kept] : keep) {
    {
      std::lock_guard guard(mutex_);
      if (keptAsideTexts_.contains(kept)) continue;
    }
    if (lockLost()) return result;
    const QString copy = copyAside(filePath_, key, kept, *files_, until, &result.error);
    if (copy.isEmpty()) return result;
    {
      std::lock_guard guard(mutex_);
      keptAsideTexts_.append(kept);
    }
    result.keptAside.append({key, copy});
  }

  if (lockLost() || !replaceSettingsFile(filePath_, *text, *files_, &result.error, until))
    return result;
  result.written = true;
  result.stamp = stamp();
  if (spliced) {
    KnownDecodedValues known = knownIn(next);
    view_ = FileView{std::move(*text), std::move(layout), next, std::move(known)};
  } else {
    view_.reset();
  }
  result.file = std::move(next);
  return result;
}

QStringList Preferences::rebase(SettingsValues base,
                                const QHash<QString, DecodedPtr>& fileDecoded) {
  const auto touched = [this](const QString& key) {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Change& change) { return change.key == key; });
  };
  // The decoded values held here that the file holds alike stay as they are
  // (no decoding again, no announcement). The comparison encodes them, which
  // is done without the lock, so a change made meanwhile waits for none of it.
  QList<std::pair<QString, DecodedPtr>> held;
  {
    std::lock_guard lock(mutex_);
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
      if (const auto decoded = decodedIn(*it); decoded && !touched(it.key()))
        held.append({it.key(), decoded});
  }
  QList<DecodedPtr> filed;
  for (const auto& [key, decoded] : held) {
    const auto inFile = base.constFind(key);
    if (inFile == base.cend()) continue;
    // The value just written is compared decoded, which spares encoding the
    // held one again (all the notes, after each write of one of them).
    std::optional<bool> same;
    if (const auto written = fileDecoded.constFind(key); written != fileDecoded.cend())
      same = decoded->sameAs(**written);
    if (same.value_or(sameText(decoded->stored(), *inFile))) filed.append(decoded);
  }

  std::lock_guard lock(mutex_);
  base_ = std::move(base);
  SettingsValues next = base_;
  if (!ownGroups_.isEmpty()) {
    next.removeIf([this](const auto& entry) { return inGroup(entry.key(), ownGroups_); });
    next.insert(own_);
  }
  for (const Change& change : pending_)
    if (!change.heldDecoded) applyChange(next, change, nullptr);
  for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
    const auto decoded = decodedIn(*it);
    if (decoded && (touched(it.key()) || filed.contains(decoded))) next.insert(it.key(), *it);
  }
  QStringList keys = differingKeys(values_, next);
  values_ = std::move(next);
  return keys;
}

void Preferences::readAgain() {
  const FileStamp now = stamp();
  {
    // The folder changed, not the file (our own lock and new files, or
    // another file beside it): nothing to read.
    std::lock_guard lock(mutex_);
    if (seen_ == now && !readFailure_) return;
  }
  const SettingsFileRead read = readSettingsFile(
      filePath_, *files_, retry::Deadline::after(kSettingsCallPatience, &lockCutOff_));
  Notice notice;
  {
    // A store that could not be read is told for as long as that lasts, and
    // no longer: it may be readable again (its owner given back) with
    // nothing of ours waiting to be written.
    std::lock_guard lock(mutex_);
    const std::optional<QString> failure =
        read.state == SettingsFileRead::State::failed ? std::optional(read.error) : std::nullopt;
    notice.failureChanged = readFailure_ != failure;
    // What waited for the store to read again need not wait for its retry;
    // any other failure keeps its schedule.
    if (readFailure_ && !failure && !pending_.isEmpty()) retryAt_ = clock_->now();
    readFailure_ = failure;
    seen_ = failure ? std::nullopt : std::optional(now);
  }
  if (read.state != SettingsFileRead::State::failed) {
    SettingsValues values;
    view_.reset();
    if (read.state == SettingsFileRead::State::read) {
      SettingsText::Layout layout;
      values = SettingsText::parse(read.bytes, &layout);
      view_ = FileView{read.bytes, std::move(layout), values, {}};
    }
    notice.changedKeys = rebase(std::move(values));
  }
  if (notice.changedKeys.isEmpty() && !notice.failureChanged) return;
  {
    std::lock_guard lock(mutex_);
    const qsizetype damagedBefore = damagedRead_.size();
    for (const QString& key : notice.changedKeys) damagedRead_.removeAll(key);
    if (damagedRead_.size() != damagedBefore)
      QMetaObject::invokeMethod(this, &Preferences::damagedValuesChanged, Qt::QueuedConnection);
    notices_.append(std::move(notice));
  }
  QMetaObject::invokeMethod(this, &Preferences::deliverNotices, Qt::QueuedConnection);
}

void Preferences::announce(const QStringList& keys) {
  for (const QString& key : keys) emit changed(key);
}

void Preferences::deliverNotices() {
  QList<Notice> notices;
  {
    std::lock_guard lock(mutex_);
    notices.swap(notices_);
  }
  for (const Notice& notice : notices) {
    announce(notice.changedKeys);
    for (const auto& [key, copy] : notice.keptAside) emit valueKeptAside(key, copy);
    if (notice.failureChanged) emit writeFailureChanged();
  }
  if (!notices.isEmpty()) watchFile();
}

void Preferences::reload() {
  watchFile();
  {
    std::lock_guard lock(mutex_);
    reloadRequested_ = true;
    if (!writer_.joinable()) writer_ = std::thread(&Preferences::writeChanges, this);
  }
  writeWanted_.notify_one();
}

std::shared_ptr<Preferences> Preferences::standard() {
  QMutexLocker lock(&standardMutex());
  auto& instance = standardInstance();
  if (!instance) {
    instance = std::make_shared<Preferences>(standardFilePath());
    // Its watcher and announcements belong on the thread of the windows.
    if (auto* app = QCoreApplication::instance(); app && instance->thread() != app->thread())
      instance->moveToThread(app->thread());
  }
  return instance;
}

std::shared_ptr<Preferences> Preferences::exchangeStandard(
    std::shared_ptr<Preferences> preferences) {
  QMutexLocker lock(&standardMutex());
  return std::exchange(standardInstance(), std::move(preferences));
}

bool Preferences::contains(QStringView key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key.toString());
}

QVariant Preferences::value(QStringView key) const {
  QVariant held;
  {
    std::lock_guard lock(mutex_);
    held = values_.value(key.toString());
  }
  return storedForm(held);
}

const QVariant& Preferences::Decoded::stored() const {
  std::call_once(encoded_, [this] { stored_ = encode(); });
  return stored_;
}

Preferences::DecodedPtr Preferences::decoded(QStringView key, Decode decode) const {
  const QString name = key.toString();
  QVariant held;
  {
    std::lock_guard lock(mutex_);
    held = values_.value(name);
  }
  if (auto decoded = decodedIn(held)) return decoded;
  DecodedPtr decoded = decode(held);
  // What it was decoded from is its stored form, as it is.
  std::call_once(decoded->encoded_, [&] { decoded->stored_ = held; });
  std::lock_guard lock(mutex_);
  const auto it = values_.find(name);
  // Held only while the value is the one decoded (not changed meanwhile).
  if (it != values_.end() && it->typeId() == held.typeId() && sameText(*it, held))
    *it = QVariant::fromValue(decoded);
  // The writer's first edit of the value copies this instead of decoding
  // the file's text again, if that is still the text decoded here.
  if (held.isValid()) startDecoded_.insert(name, {decode, decoded, held, decoded->damaged});
  // Told as soon as read, not only once a change has kept it aside.
  if (decoded->damaged && held.isValid() && !damagedRead_.contains(name)) {
    damagedRead_.append(name);
    QMetaObject::invokeMethod(const_cast<Preferences*>(this), &Preferences::damagedValuesChanged,
                              Qt::QueuedConnection);
  }
  return decoded;
}

void Preferences::updateDecoded(QStringView key, DecodedPtr value, Decode decode, Edit edit) {
  const QString name = key.toString();
  bool changedHere = false;
  {
    std::lock_guard lock(mutex_);
    if (value) {
      const auto it = values_.constFind(name);
      changedHere = it == values_.cend() || decodedIn(*it) != value;
      values_.insert(name, QVariant::fromValue(std::move(value)));
    }
    Change change{0, name, Change::Kind::edit, {}, {}, decode, std::move(edit)};
    change.heldDecoded = true;
    // Written even when nothing changes here: the file may hold another
    // process's value this one has not taken up yet.
    queue(std::move(change), true);
  }
  if (changedHere) emit changed(name);
}

void Preferences::keepOwnGroup(const QString& group) {
  std::lock_guard lock(mutex_);
  if (ownGroups_.contains(group)) return;
  ownGroups_.append(group);
  for (auto it = values_.cbegin(); it != values_.cend(); ++it)
    if (it.key().startsWith(group)) own_.insert(it.key(), *it);
}

std::optional<QString> Preferences::string(QStringView key) const {
  const QVariant stored = value(key);
  if (!stored.isValid()) return std::nullopt;
  if (stored.typeId() == QMetaType::QString) return stored.toString();
  // Numbers and Booleans read as their text, as the platform's defaults do.
  if (stored.canConvert<QString>() && stored.typeId() != QMetaType::QStringList &&
      stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QVariantMap)
    return stored.toString();
  return std::nullopt;
}

void Preferences::setValue(QStringView key, const QVariant& value) {
  const QString name = key.toString();
  bool changedHere = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = values_.constFind(name);
    changedHere = it == values_.cend() || !sameText(storedForm(*it), value);
    // Written even when it is the value held here: whether it is a change is
    // for the file to say, which another process may have changed since.
    queue(Change{0, name, Change::Kind::set, value, {}, nullptr, {}});
  }
  // Emitted without the lock, so a receiver may read the new value at once.
  if (changedHere) emit changed(name);
}

void Preferences::remove(QStringView key) {
  const QString name = key.toString();
  bool changedHere = false;
  {
    std::lock_guard lock(mutex_);
    changedHere = values_.contains(name);
    queue(Change{0, name, Change::Kind::remove, {}, {}, nullptr, {}});
  }
  if (changedHere) emit changed(name);
}

void Preferences::update(QStringView key, std::function<Update(const QVariant& stored)> apply) {
  const QString name = key.toString();
  bool changedHere = false;
  {
    std::lock_guard lock(mutex_);
    const QVariant before = storedForm(values_.value(name));
    const Update result = apply(before);
    changedHere = result.value && !(before.isValid() && sameText(before, *result.value));
    if (changedHere) values_.insert(name, *result.value);
    // The file may hold another process's value, not yet taken up here.
    queue(Change{0, name, Change::Kind::update, {}, std::move(apply), nullptr, {}}, true);
  }
  if (changedHere) emit changed(name);
}

bool Preferences::sync() {
  bool allWritten = false;
  {
    std::unique_lock lock(mutex_);
    // After the last write the writer has stopped: nothing is written again.
    if (closing_) return pending_.isEmpty();
    if (!pending_.isEmpty()) {
      flushNow_ = true;
      const quint64 request = ++requests_;
      if (!writer_.joinable()) writer_ = std::thread(&Preferences::writeChanges, this);
      writeWanted_.notify_one();
      written_.wait(lock, [&] { return requestsAnswered_ >= request; });
    } else if (requestsAnswered_ < requests_) {
      flushNow_ = true;
      writeWanted_.notify_one();
      const quint64 request = requests_;
      written_.wait(lock, [&] { return requestsAnswered_ >= request; });
    }
    allWritten = pending_.isEmpty();
  }
  if (thread() == QThread::currentThread()) deliverNotices();
  return allWritten;
}

std::optional<QString> Preferences::writeFailure() const {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

std::optional<QString> Preferences::readFailure() const {
  std::lock_guard lock(mutex_);
  return readFailure_;
}

QStringList Preferences::keptAsideCopies() const {
  std::lock_guard lock(mutex_);
  return keptAside_;
}

QStringList Preferences::damagedValues() const {
  std::lock_guard lock(mutex_);
  return damagedRead_;
}

}  // namespace tamsel::app
