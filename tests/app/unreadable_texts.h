#pragma once

// Texts whose characters cannot be read: a read of any of them faults, so a
// test that hands them to a view proves the view never reads them, on
// whatever path. open() makes them readable for a while (work a test runs
// elsewhere, the thread that must not read them waiting), close() again.

#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <cstring>

namespace tamsel::app::testing {

class UnreadableTexts {
 public:
  explicit UnreadableTexts(const QStringList& texts) {
    qsizetype units = 0;
    for (const QString& text : texts) units += text.size();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (std::size_t(units) * sizeof(char16_t) / page + 1) * page;
    memory_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) {
      memory_ = nullptr;
      return;
    }
    auto* at = static_cast<QChar*>(memory_);
    for (const QString& text : texts) {
      std::memcpy(at, text.constData(), std::size_t(text.size()) * sizeof(QChar));
      texts_.append(QString::fromRawData(at, text.size()));
      at += text.size();
    }
    close();
  }
  ~UnreadableTexts() {
    if (memory_) munmap(memory_, size_);
  }
  UnreadableTexts(const UnreadableTexts&) = delete;
  UnreadableTexts& operator=(const UnreadableTexts&) = delete;

  bool ok() const { return memory_ != nullptr; }
  const QStringList& texts() const { return texts_; }
  void open() const { mprotect(memory_, size_, PROT_READ); }
  void close() const { mprotect(memory_, size_, PROT_NONE); }

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
  QStringList texts_;
};

}  // namespace tamsel::app::testing
