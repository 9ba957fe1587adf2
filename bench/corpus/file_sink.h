#pragma once

// A file written through one large buffer, so that the generator streams
// gigabytes without holding more than a line and a buffer in memory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tamsel::bench {

class FileSink {
 public:
  // Creates the file's parent folders and the file itself (truncating it).
  static Result<FileSink> create(const std::filesystem::path& path);

  FileSink(FileSink&& other) noexcept;
  // Closes this file first (a write error of it is dropped).
  FileSink& operator=(FileSink&& other) noexcept;
  FileSink(const FileSink&) = delete;
  ~FileSink();

  void write(std::string_view bytes);
  // Writes `line` and a line feed.
  void write_line(std::string_view line);
  // Flushes and closes; the first write error, if any, is reported here.
  Status<> close();

  std::uint64_t bytes_written() const { return bytes_; }

 private:
  FileSink(int fd, std::filesystem::path path);
  void flush();

  int fd_ = -1;
  std::filesystem::path path_;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
  int error_ = 0;
};

// Writes a whole small file.
Status<> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tamsel::bench
