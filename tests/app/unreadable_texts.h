#pragma once

// Texts whose characters cannot be read: a read of any of them faults, so a
// test that hands them to a view proves the view never reads them, on
// whatever path. open() makes them readable for a while (work a test runs
// elsewhere, the thread that must not read them waiting), close() again;
// WhileTextsOpenExecutor runs a view's work that way.

#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Executor.h"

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

// Parks a view's work; drain() runs it on another thread with the texts
// readable, the window's thread waiting, then the continuations here with
// the texts closed again.
class WhileTextsOpenExecutor final : public platform::Executor {
 public:
  explicit WhileTextsOpenExecutor(std::vector<const UnreadableTexts*> texts)
      : texts_(std::move(texts)) {}

  void run(std::function<void()> work, std::function<void()> continuation) override {
    pending_.push_back({std::move(work), std::move(continuation)});
  }

  int drain() {
    int ran = 0;
    while (!pending_.empty()) {
      auto jobs = std::exchange(pending_, {});
      for (const UnreadableTexts* texts : texts_) texts->open();
      std::thread([&jobs] {
        for (auto& job : jobs) job.first();
      }).join();
      for (const UnreadableTexts* texts : texts_) texts->close();
      for (auto& job : jobs) job.second();
      ran += int(jobs.size());
    }
    return ran;
  }

 private:
  std::vector<const UnreadableTexts*> texts_;
  std::vector<std::pair<std::function<void()>, std::function<void()>>> pending_;
};

}  // namespace tamsel::app::testing
