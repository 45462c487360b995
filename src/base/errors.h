// Failure types of the launcher. Every failure carries one plain English sentence; logs read
// "<TypeName()>: <message>". Cancellation is deliberately outside this hierarchy so that a catch
// of a failure family never swallows it.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kova {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  virtual std::string_view TypeName() const noexcept { return "Exception"; }

 private:
  std::string message_;
};

#define KOVA_DECLARE_EXCEPTION(Name, Base)                                     \
  class Name : public Base {                                                   \
   public:                                                                     \
    using Base::Base;                                                          \
    std::string_view TypeName() const noexcept override { return #Name; }      \
  }

// What a failed file-system or system call was about, independent of errno or Win32 codes.
enum class IoError {
  kOther = 0,
  kNotFound,
  kPathNotFound,
  kAccessDenied,
  kAlreadyExists,
  kSharingViolation,
  kDiskFull,
  kNotEmpty,
  kIsLink,
  kNotADirectory,
  kIsADirectory,
  kNameTooLong,
  kInvalidName,
  kTooLarge,
  kInterrupted,
  kBrokenPipe,
  kNotSupported,  // the file system or system does not know the request (where a seam says so)
};
std::string_view NameOf(IoError error);

class IOException : public Exception {
 public:
  explicit IOException(std::string message, IoError kind = IoError::kOther, long native_code = 0)
      : Exception(std::move(message)), kind_(kind), native_code_(native_code) {}
  std::string_view TypeName() const noexcept override { return "IOException"; }
  IoError Kind() const noexcept { return kind_; }
  // errno on POSIX, GetLastError() on Windows; 0 when the failure did not come from a call.
  long NativeCode() const noexcept { return native_code_; }

 private:
  IoError kind_;
  long native_code_;
};

KOVA_DECLARE_EXCEPTION(FileNotFoundException, IOException);
KOVA_DECLARE_EXCEPTION(DirectoryNotFoundException, IOException);
KOVA_DECLARE_EXCEPTION(PathTooLongException, IOException);
KOVA_DECLARE_EXCEPTION(EndOfStreamException, IOException);
KOVA_DECLARE_EXCEPTION(UnauthorizedAccessException, Exception);
KOVA_DECLARE_EXCEPTION(ArgumentException, Exception);
KOVA_DECLARE_EXCEPTION(ArgumentNullException, ArgumentException);
KOVA_DECLARE_EXCEPTION(ArgumentOutOfRangeException, ArgumentException);
KOVA_DECLARE_EXCEPTION(FormatException, Exception);
KOVA_DECLARE_EXCEPTION(InvalidOperationException, Exception);
KOVA_DECLARE_EXCEPTION(ObjectDisposedException, InvalidOperationException);
KOVA_DECLARE_EXCEPTION(NotSupportedException, Exception);
KOVA_DECLARE_EXCEPTION(TimeoutException, Exception);
KOVA_DECLARE_EXCEPTION(CryptographicException, Exception);

// A system call that failed, named in the message ("CreateNamedPipeW <name>"), with its code.
class Win32Exception : public Exception {
 public:
  explicit Win32Exception(std::string message, long native_code = 0)
      : Exception(std::move(message)), native_code_(native_code) {}
  std::string_view TypeName() const noexcept override { return "Win32Exception"; }
  // GetLastError() on Windows, errno on POSIX.
  long NativeCode() const noexcept { return native_code_; }

 private:
  long native_code_;
};

// A caller's cancellation or an internal deadline. Not a kova::Exception on purpose.
class OperationCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the operation was cancelled"; }
};

// Maps a failed call's errno (POSIX) or GetLastError() value (Windows) onto the failure types
// above, in one place. `context` names what failed first ("open C:\x"); the message becomes
// "<context>: <reason>".
IoError IoErrorFromErrno(int error);
IoError IoErrorFromWin32(unsigned long error);
std::string_view ReasonOf(IoError error);
[[noreturn]] void ThrowIoError(IoError kind, long native_code, std::string_view context);
[[noreturn]] void ThrowErrno(int error, std::string_view context);
[[noreturn]] void ThrowWin32(unsigned long error, std::string_view context);
// Throws for the calling thread's last error (errno or GetLastError()).
[[noreturn]] void ThrowLastError(std::string_view context);

// "<type name>: <message>", as failures are logged; works for any std::exception.
std::string DescribeException(const std::exception& e);

}  // namespace kova
