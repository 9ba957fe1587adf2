/*
 * FileSink gathers output in an in-memory buffer of up to 1 MiB and passes it to POSIX write, so
 * many short lines cost few system calls. create makes the parent folders, then opens the file,
 * truncating it. The first write or close error is kept in error_; once it is set, no further
 * write is attempted, and close reports it together with the path. The destructor and move
 * assignment also close, but they drop that status, so callers must call close themselves to learn
 * whether the file was written. write_whole_file wraps create, one write and close.
 */
#include "corpus/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tamsel::bench {

namespace {

// 1 << 20 is 1,048,576 bytes, reserved up front in the constructor.
constexpr std::size_t kBufferSize = 1 << 20;

std::string failure(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::strerror(err);
}

}  // namespace

Result<FileSink> FileSink::create(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return make_err(path.parent_path().string() + ": " + ec.message());
  // O_TRUNC replaces any earlier contents; mode 0644 is still reduced by the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_err(failure(path, errno));
  return FileSink(fd, path);
}

FileSink::FileSink(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
  buffer_.reserve(kBufferSize);
}

FileSink::FileSink(FileSink&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      bytes_(other.bytes_),
      error_(other.error_) {
  // The moved-from sink gets fd -1, so its destructor closes nothing and only one owner closes the
  // descriptor.
  other.fd_ = -1;
}

FileSink& FileSink::operator=(FileSink&& other) noexcept {
  if (this == &other) return *this;
  // The current file is flushed and closed first, and its error status is discarded.
  if (fd_ >= 0) (void)close();
  fd_ = other.fd_;
  path_ = std::move(other.path_);
  buffer_ = std::move(other.buffer_);
  bytes_ = other.bytes_;
  error_ = other.error_;
  other.fd_ = -1;
  return *this;
}

FileSink::~FileSink() {
  if (fd_ >= 0) (void)close();
}

void FileSink::write(std::string_view bytes) {
  // bytes_ counts every byte handed in, even bytes a later failed write never stores.
  bytes_ += bytes.size();
  // With 1,000,000 bytes buffered, a further 100,000 would pass 1,048,576, so the buffer is
  // written out first and the new bytes appended after.
  if (buffer_.size() + bytes.size() > kBufferSize) flush();
  // A chunk at least as large as the buffer skips it and is written directly; the flush above
  // keeps the order. Partial writes loop, and EINTR is retried.
  if (bytes.size() >= kBufferSize) {
    while (!bytes.empty() && error_ == 0) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return;
  }
  buffer_ += bytes;
}

void FileSink::write_line(std::string_view line) {
  write(line);
  write("\n");
}

void FileSink::flush() {
  std::string_view rest = buffer_;
  while (!rest.empty() && error_ == 0) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The buffer is cleared even after an error, so data not yet written is dropped.
  buffer_.clear();
}

Status<> FileSink::close() {
  if (fd_ < 0) return Unit{};
  flush();
  // A close error is kept only if no earlier error was recorded; fd_ becomes -1 either way, so a
  // later close returns success.
  if (::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  if (error_ != 0) return make_err(failure(path_, error_));
  return Unit{};
}

Status<> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  auto sink = FileSink::create(path);
  if (!sink) return make_err(sink.error());
  sink->write(bytes);
  // Buffered-write errors come out only here, through close's status.
  return sink->close();
}

}  // namespace tamsel::bench
