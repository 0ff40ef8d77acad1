/*
 * Sends program output through Out and Err, which tests redirect with SetOutputStreams and which
 * otherwise fall back to std::cout and std::cerr. CheckStandardStreams swaps those streams'
 * buffers for CheckedBuffer, an 8192-byte buffer over a file descriptor that retries writes
 * interrupted by EINTR. On a failed write it flushes pending standard-error text, prints a
 * write-error line (unless standard error itself failed), removes temporaries and exits with
 * status 1. gErrBuffer is the shared link that lets the standard-output buffer flush standard
 * error first.
 */
#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>

#include "platform/replace_file.h"

#include "platform/escape.h"
namespace common {
namespace {
std::ostream* gOut = nullptr;
std::ostream* gErr = nullptr;

class CheckedBuffer;
CheckedBuffer* gErrBuffer = nullptr;

// A stream buffer on a file descriptor whose failed write ends the run.
class CheckedBuffer : public std::streambuf {
 public:
  explicit CheckedBuffer(int pFd) : mFd(pFd) { setp(mBuffer, mBuffer + sizeof mBuffer); }
  bool drain() {
    const char* p = pbase();
    size_t aLeft = size_t(pptr() - pbase());
    // The put area is reset before writing, so the buffer is empty again whatever writeAll
    // returns.
    setp(mBuffer, mBuffer + sizeof mBuffer);
    return writeAll(p, aLeft);
  }

 protected:
  // This is called when the buffer is full; after drain there is room for the one pending
  // character.
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // The test is strict: with 100 bytes free, a 99-byte chunk is copied in, but a 100-byte one
    // drains the buffer and is written straight through.
    if (n < epptr() - pptr()) {
      std::memcpy(pptr(), s, size_t(n));
      pbump(int(n));
      return n;
    }
    if (!drain() || !writeAll(s, size_t(n))) return 0;
    return n;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool writeAll(const char* p, size_t n) {
    while (n > 0) {
      ssize_t k = ::write(mFd, p, n);
      if (k < 0 && errno == EINTR) continue;
      // A write that returns 0 with bytes still left is reported as EIO.
      if (k <= 0) {
        failed(k < 0 ? errno : EIO);
        return false;
      }
      p += k;
      n -= size_t(k);
    }
    return true;
  }

  [[noreturn]] void failed(int pErrno) {
    // Pending standard-error text is written before the error line so that the messages keep their
    // order. ::_exit then skips destructors and stdio flushing.
    if (mFd != STDERR_FILENO && gErrBuffer) {
      gErrBuffer->drain();
      std::string aLine = "tolvane: write error: " + std::string(std::strerror(pErrno)) + "\n";
      (void)!::write(STDERR_FILENO, aLine.data(), aLine.size());
    }
    platform::RemoveTemporaries();
    ::_exit(1);
  }

  int mFd;
  char mBuffer[8192];
};
}  // namespace

void CheckStandardStreams() {
  // Never freed: the streams are flushed once more as the run ends.
  static CheckedBuffer* sOut = new CheckedBuffer(STDOUT_FILENO);
  static CheckedBuffer* sErr = new CheckedBuffer(STDERR_FILENO);
  gErrBuffer = sErr;
  std::cout.rdbuf(sOut);
  std::cerr.rdbuf(sErr);
}

// A null pointer falls back to the standard stream, so SetOutputStreams(nullptr, nullptr) restores
// it.
std::ostream& Out() { return gOut ? *gOut : std::cout; }
std::ostream& Err() { return gErr ? *gErr : std::cerr; }
std::string EscapeControls(std::string_view pText) { return platform::EscapeText(pText, {.keep = "\n\t"}); }

void SetOutputStreams(std::ostream* pOut, std::ostream* pErr) {
  gOut = pOut;
  gErr = pErr;
}

}  // namespace common
