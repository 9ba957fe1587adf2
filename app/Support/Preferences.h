#pragma once

// The user defaults of the app. Every read and write of a stored preference
// goes through one Preferences object, which announces each change by key, so
// windows and services see a new value without polling.
//
// The file is shared with any other running Tamsel: each change is applied to
// the values as the file holds them when it is written (read, change, write,
// under a lock file), so a change another process made in between is kept,
// and a change another process wrote is taken up here and announced. A write
// that fails leaves the old file as it was; the change stays here, the
// failure is told through writeFailure(), and the write is tried again, soon
// and then less often, until it succeeds. A file that is there but cannot be
// read is told through readFailure() and never written over.
//
// A change costs the calling thread what the change is: big values (the
// marks, the notes) are held decoded and edited in one entry, and the
// writer's thread encodes them, compares them with the file and reads the
// file again after another process wrote it. What is pending when the writer
// gets to it is written together: the edits of one big value decode the
// file's value once and encode it once, however many there are. The writer
// keeps the file as it last read or wrote it, with its big values decoded:
// while the file holds those very bytes (compared, not trusted), a write
// neither parses it nor decodes them again.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Support/SettingsFile.h"

class QFileSystemWatcher;
class QTimer;

namespace tamsel::app {

class Preferences final : public QObject {
  Q_OBJECT

 public:
  // Preferences kept in the settings file at `iniFilePath` (INI format).
  explicit Preferences(const SettingsPath& iniFilePath, QObject* parent = nullptr);
  // The steady time the writer's thread goes by: when gathered changes are
  // written, when a failed write is tried again. A test puts a clock here
  // that moves only when told.
  class WriterClock {
   public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~WriterClock() = default;
    virtual TimePoint now() const { return std::chrono::steady_clock::now(); }
    // Waits, with `lock` let go meanwhile, until `wake` is notified or
    // `until` has come (TimePoint::max(): no time limit); may return sooner.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           TimePoint until);
  };

  // The same, with the calls that write the file going through `files`, and
  // the writer's waits through `clock` (none: the machine's).
  Preferences(const SettingsPath& iniFilePath, std::shared_ptr<SettingsFileSystem> files,
              std::shared_ptr<WriterClock> clock = {}, QObject* parent = nullptr);
  ~Preferences() override;

  // The instance that code without a window reads (L10n::language, the custom
  // history sources). Until one is installed it is the user's own settings.
  static std::shared_ptr<Preferences> standard();
  // Replaces the standard instance (tests install one over a scratch file) and
  // returns the one it replaced, which is null when none was in use yet.
  static std::shared_ptr<Preferences> exchangeStandard(std::shared_ptr<Preferences> preferences);

  // The user's own settings file: $XDG_CONFIG_HOME/Tamsel/Tamsel.conf.
  static QByteArray standardFilePath();

  QString fileName() const { return fileName_; }

  bool contains(QStringView key) const;
  QVariant value(QStringView key) const;
  // The stored text of `key`; absent when nothing is stored or the value is no text.
  std::optional<QString> string(QStringView key) const;

  void setValue(QStringView key, const QVariant& value);
  void setString(QStringView key, const QString& value) { setValue(key, value); }
  void remove(QStringView key);

  // A change to one stored value made from that value itself: `apply` is
  // given the value as stored (invalid when absent) and answers the new one,
  // or none to leave it. It runs once on the value held here and again on
  // the value in the file when the change is written, so an edit another
  // process made in between is kept; it may run again on a value it already
  // changed, so it must give the same result there (add, remove, set one
  // entry), and it must be safe to run on another thread.
  struct Update {
    std::optional<QVariant> value;
    // The stored value cannot be read, or not all of it: a copy of it is
    // kept beside the file before the new value replaces it.
    bool keepStoredAside = false;
  };
  void update(QStringView key, std::function<Update(const QVariant& stored)> apply);

  // The decoded form of a value too big to encode or compare at each change.
  class Decoded {
   public:
    virtual ~Decoded() = default;
    // The value as stored, encoded once (on the writer's thread, as a rule).
    const QVariant& stored() const;

    // Part of the stored value did not read: a copy of it is kept beside
    // the file before an edit replaces it.
    bool damaged = false;

    // Whether `other` (made by the same decode) holds the same value, when
    // that is cheaper to tell than encoding both; none: compare them encoded.
    virtual std::optional<bool> sameAs(const Decoded& other) const {
      (void)other;
      return std::nullopt;
    }

    // A copy to edit, which spares decoding the stored value again; none:
    // it is decoded anew.
    virtual std::shared_ptr<Decoded> copy() const { return nullptr; }

   protected:
    virtual QVariant encode() const = 0;

   private:
    friend class Preferences;
    mutable std::once_flag encoded_;
    mutable QVariant stored_;
  };
  using DecodedPtr = std::shared_ptr<const Decoded>;
  // The decoded form of a stored value (invalid when absent), made anew.
  using Decode = std::shared_ptr<Decoded> (*)(const QVariant& stored);
  // One edit of a decoded value, made in place; answers whether it changed
  // anything. It runs again on the value in the file when the change is
  // written, so it must give the same result on a value it already changed,
  // and be safe to run on another thread.
  using Edit = std::function<bool(Decoded& value)>;
  // The decoded form of `key` held here, or `decode` of the stored value,
  // which is then held until the value changes.
  DecodedPtr decoded(QStringView key, Decode decode) const;
  // Holds `value` as `key`'s value here from now on (none: nothing changes
  // here), and writes `edit` of the value in the file, decoded by `decode`.
  // The edits pending for one key with one decode are made on one decoded
  // copy of the file's value, encoded once. Announced unless `value` is none
  // or the one held.
  void updateDecoded(QStringView key, DecodedPtr value, Decode decode, Edit edit);

  // Values under `group` ("windows/") belong to this process: they are read
  // from the file once, and written, but what another process writes there
  // is not taken up.
  void keepOwnGroup(const QString& group);

  // Writes pending changes to the settings file now and answers whether all
  // of them are written. Without it they are written by a thread of their own
  // soon after each change, and at the end.
  bool sync();

  // How long the last write waits in all for another process's lock.
  static constexpr std::chrono::milliseconds kLastWriteWait{3000};
  // The last write of this object, however the app ends (File → Quit, the
  // last window closed, a signal, a second one): what is pending is written
  // once more, waiting for another process's lock until `atMost` from now, a
  // write already waiting included. Nothing is written after it, by sync()
  // or the destructor either. When not all of it could be written, standard
  // error says so, naming the file and why. Answers whether all of it is
  // written; a second call, from any thread, waits for the first one's
  // answer. The destructor makes it when nobody did.
  bool writeLast(std::chrono::milliseconds atMost = kLastWriteWait);

  // Reads the file again, on the writer's thread, and announces the values
  // another process changed. Done by itself when the file changes on disk.
  void reload();

  // Why the last write of the file failed; none once a write succeeded.
  std::optional<QString> writeFailure() const;
  // Why the file, which is there, could not be read at the start or at the
  // last write; none once it reads. Its values are not shown meanwhile.
  std::optional<QString> readFailure() const;
  // The copies of damaged values kept beside the file during this run.
  QStringList keptAsideCopies() const;
  // The keys of values read in this run that did not read whole and that no
  // write has kept aside or replaced since.
  QStringList damagedValues() const;

 signals:
  // Emitted once per write or removal that changed the stored value of `key`.
  void changed(const QString& key);
  // The file could not be written or read, or could again.
  void writeFailureChanged();
  // A value that could not be read was copied to `copyPath` before it was replaced.
  void valueKeptAside(const QString& key, const QString& copyPath);
  // A value read did not read whole, or one that did not was kept aside or replaced.
  void damagedValuesChanged();

 private:
  struct Change {
    enum class Kind { set, remove, update, edit };
    quint64 sequence = 0;
    QString key;
    Kind kind = Kind::set;
    QVariant value;
    std::function<Update(const QVariant&)> apply;
    Decode decode = nullptr;
    Edit edit;
    // The result is held decoded here: a new view of the file keeps it.
    bool heldDecoded = false;
  };
  // What stat(2) tells of the file (through its links): while it stays the
  // same, the file holds what it held when last read or written here, and a
  // change in its folder (our own lock and new files) needs no read of it.
  struct FileStamp {
    bool exists = false;
    quint64 device = 0, inode = 0;
    qint64 size = 0, modified = 0, changed = 0;  // times in nanoseconds
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  // A value of the file known in decoded form: `value` is what `decode`
  // makes of `stored`, which is the file's value as long as it shares its
  // text (the same bytes in memory, never compared).
  struct KnownDecoded {
    Decode decode = nullptr;
    DecodedPtr value;
    QVariant stored;
    bool damaged = false;  // of the stored text, which is what an edit keeps aside
  };
  using KnownDecodedValues = QHash<QString, KnownDecoded>;
  // The file as the writer last read or wrote it: while the file holds
  // these bytes, a write of a big store neither parses nor decodes it again.
  // (Its bytes are compared, not its stamp: a write in place within the
  // clock's tick keeps the stamp, and a read costs little beside a parse.)
  struct FileView {
    QByteArray bytes;
    SettingsText::Layout layout;
    SettingsValues values;
    KnownDecodedValues decoded;
  };
  struct WriteResult {
    bool written = false;
    std::optional<SettingsValues> file;  // the file as read, or as written
    std::optional<FileStamp> stamp;      // of the file as read, or as written
    // Values written from a decoded form, in that form.
    QHash<QString, DecodedPtr> writtenDecoded;
    QString error;
    // Stopped before writing: changes made since wait for it.
    bool overtaken = false;
    QString readFailure;                           // the file is there but did not read
    QList<std::pair<QString, QString>> keptAside;  // key, copy
  };
  // What the writer thread found, announced on the object's own thread.
  struct Notice {
    QStringList changedKeys;
    bool failureChanged = false;
    QList<std::pair<QString, QString>> keptAside;
  };

  static void applyChange(SettingsValues& values, const Change& change,
                          QList<std::pair<QString, QVariant>>* keepAside);
  // All of them, in order: a run of edits of one key, whatever comes between
  // on other keys, decodes and encodes that key's value once.
  // `decodedValues` gets the values they leave in a decoded form that holds
  // them whole.
  // `known`: values of `values` already decoded, copied instead of decoded.
  static void applyChanges(SettingsValues& values, const QList<Change>& changes,
                           QList<std::pair<QString, QVariant>>* keepAside,
                           QHash<QString, DecodedPtr>* decodedValues = nullptr,
                           const KnownDecodedValues* known = nullptr);
  FileStamp stamp() const;

  // Under the lock; `appliedHere` when `values_` already shows the change.
  void queue(Change change, bool appliedHere = false);
  void writeChanges();
  // Under the lock, which it lets go while the file is written.
  void attemptWrite(std::unique_lock<std::mutex>& lock);
  WriteResult writeOnce(const QList<Change>& changes);
  // Installs a new view of the file and answers the keys whose values here
  // it changed. Takes the lock itself: decoded values are compared without it.
  // `fileDecoded`: values of `base` known in decoded form (just written).
  QStringList rebase(SettingsValues base, const QHash<QString, DecodedPtr>& fileDecoded = {});
  void readAgain();
  void announce(const QStringList& keys);
  void deliverNotices();
  void watchFile();

  QString fileName_;
  QByteArray filePath_;  // its bytes, as the file system has them
  std::shared_ptr<SettingsFileSystem> files_;
  std::shared_ptr<WriterClock> clock_;

  // Guards everything below. Reads and writes go to `values_`: the file as
  // last read or written (`base_`), with the changes not yet written on top.
  mutable std::mutex mutex_;
  SettingsValues base_;
  // A value may be held decoded (a DecodedPtr); decoded() keeps what it decodes.
  mutable SettingsValues values_;
  QList<Change> pending_;
  quint64 nextSequence_ = 1;
  std::optional<QString> writeFailure_;
  std::optional<QString> readFailure_;
  QStringList ownGroups_;
  SettingsValues own_;  // the values under ownGroups_ as this process holds them
  QStringList keptAside_;
  mutable QStringList damagedRead_;
  QList<QByteArray> keptAsideTexts_;  // so a retried write keeps one copy
  std::optional<FileStamp> seen_;     // the file as last read or written here
  // Values decoded here (a window's marks and notes), for the writer's next
  // edit of them while the file still holds the text decoded.
  mutable KnownDecodedValues startDecoded_;

  // The writer thread's own (and the constructor's, before it starts).
  std::optional<FileView> view_;

  // The file is written by a thread of its own, as a write ends in fsyncs
  // that on a slow disk take tens of milliseconds.
  std::condition_variable writeWanted_;
  std::condition_variable written_;
  // Changes came since the last attempt: the first and the last of them.
  bool changedSinceAttempt_ = false;
  WriterClock::TimePoint firstChange_, lastChange_;
  WriterClock::TimePoint::duration lastWriteCost_{};
  bool flushNow_ = false;  // sync() waits, or the end has come: no gathering
  bool reloadRequested_ = false;
  quint64 requests_ = 0;          // writes asked for so far
  quint64 requestsAnswered_ = 0;  // of those, the ones an attempt has covered
  // After a failed write: when it is tried again by itself, and how long it
  // waited for that; none after a good one.
  std::optional<WriterClock::TimePoint> retryAt_;
  std::chrono::milliseconds retryDelay_{0};
  QList<Notice> notices_;
  bool closing_ = false;
  // The last write has begun, and when it has ended whether all was written.
  bool lastWriteBegun_ = false;
  std::optional<bool> lastWritten_;
  // No write waits for the lock beyond this (steady_clock ticks).
  std::atomic<SettingsFileLock::Deadline::rep> lockCutOff_{
      SettingsFileLock::Deadline::max().time_since_epoch().count()};
  std::thread writer_;

  QFileSystemWatcher* watcher_ = nullptr;
  QTimer* reloadTimer_ = nullptr;
};

}  // namespace tamsel::app
