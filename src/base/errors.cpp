/*
 * Turns platform error codes into the portable IoError kinds, and those kinds into exceptions.
 * ThrowErrno and ThrowWin32 map a native code, then ThrowIoError builds "<context>: <reason>" from
 * ReasonOf and picks the exception type by kind. DescribeException formats any caught exception as
 * it is logged.
 */
#include "base/errors.h"

#include <cerrno>
#include <string>


namespace kova {

// The return after the switch covers a value outside the enum, such as a cast integer, and reads
// "Other".
std::string_view NameOf(IoError error) {
  switch (error) {
    case IoError::kOther: return "Other";
    case IoError::kNotFound: return "NotFound";
    case IoError::kPathNotFound: return "PathNotFound";
    case IoError::kAccessDenied: return "AccessDenied";
    case IoError::kAlreadyExists: return "AlreadyExists";
    case IoError::kSharingViolation: return "SharingViolation";
    case IoError::kDiskFull: return "DiskFull";
    case IoError::kNotEmpty: return "NotEmpty";
    case IoError::kIsLink: return "IsLink";
    case IoError::kNotADirectory: return "NotADirectory";
    case IoError::kIsADirectory: return "IsADirectory";
    case IoError::kNameTooLong: return "NameTooLong";
    case IoError::kInvalidName: return "InvalidName";
    case IoError::kTooLarge: return "TooLarge";
    case IoError::kInterrupted: return "Interrupted";
    case IoError::kBrokenPipe: return "BrokenPipe";
    case IoError::kNotSupported: return "NotSupported";
  }
  return "Other";
}

// kOther and any value outside the enum fall through to the generic sentence.
std::string_view ReasonOf(IoError error) {
  switch (error) {
    case IoError::kNotFound: return "the file does not exist";
    case IoError::kPathNotFound: return "a folder of the path does not exist";
    case IoError::kAccessDenied: return "access is denied";
    case IoError::kAlreadyExists: return "the name already exists";
    case IoError::kSharingViolation: return "the file is in use by another process";
    case IoError::kDiskFull: return "there is not enough space on the disk";
    case IoError::kNotEmpty: return "the folder is not empty";
    case IoError::kIsLink: return "the path is a link";
    case IoError::kNotADirectory: return "the path is not a folder";
    case IoError::kIsADirectory: return "the path is a folder";
    case IoError::kNameTooLong: return "the name is too long";
    case IoError::kInvalidName: return "the name is not valid";
    case IoError::kTooLarge: return "the file is too large";
    case IoError::kInterrupted: return "the call was interrupted";
    case IoError::kBrokenPipe: return "the other end closed the connection";
    case IoError::kNotSupported: return "the file system does not support it";
    case IoError::kOther: break;
  }
  return "the operation failed";
}

// No errno gives kPathNotFound or kNotSupported: a missing folder on the path is also ENOENT and
// reads as kNotFound. Unlisted codes become kOther.
IoError IoErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return IoError::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return IoError::kAccessDenied;
    case EEXIST: return IoError::kAlreadyExists;
    case ETXTBSY:
    case EBUSY:
    // EWOULDBLOCK, which a non-blocking flock returns while another process holds the lock, reads
    // as a sharing violation.
    case EWOULDBLOCK: return IoError::kSharingViolation;
    case ENOSPC:
#ifdef EDQUOT
    // An exhausted quota counts as a full disk; the guard keeps this compiling where EDQUOT is
    // undefined.
    case EDQUOT:
#endif
      return IoError::kDiskFull;
    case ENOTEMPTY: return IoError::kNotEmpty;
#ifdef ELOOP
    // ELOOP is what an open with O_NOFOLLOW returns for a link at the last component, hence
    // kIsLink.
    case ELOOP: return IoError::kIsLink;
#endif
    case ENOTDIR: return IoError::kNotADirectory;
    case EISDIR: return IoError::kIsADirectory;
    case ENAMETOOLONG: return IoError::kNameTooLong;
    case EINVAL:
    case EILSEQ: return IoError::kInvalidName;
    case EFBIG: return IoError::kTooLarge;
    case EINTR: return IoError::kInterrupted;
    case EPIPE: return IoError::kBrokenPipe;
    default: return IoError::kOther;
  }
}

// Unlisted codes become kOther; no code here gives kIsADirectory, kTooLarge, kInterrupted or
// kNotSupported.
IoError IoErrorFromWin32(unsigned long error) {
  // Win32 error codes, spelled as numbers so that this compiles on every platform.
  switch (error) {
    case 2: return IoError::kNotFound;             // ERROR_FILE_NOT_FOUND
    case 3: return IoError::kPathNotFound;         // ERROR_PATH_NOT_FOUND
    case 5: return IoError::kAccessDenied;         // ERROR_ACCESS_DENIED
    case 19: return IoError::kAccessDenied;        // ERROR_WRITE_PROTECT
    case 32: return IoError::kSharingViolation;    // ERROR_SHARING_VIOLATION
    case 33: return IoError::kSharingViolation;    // ERROR_LOCK_VIOLATION
    case 39: return IoError::kDiskFull;            // ERROR_HANDLE_DISK_FULL
    case 112: return IoError::kDiskFull;           // ERROR_DISK_FULL
    case 80: return IoError::kAlreadyExists;       // ERROR_FILE_EXISTS
    case 183: return IoError::kAlreadyExists;      // ERROR_ALREADY_EXISTS
    case 145: return IoError::kNotEmpty;           // ERROR_DIR_NOT_EMPTY
    case 267: return IoError::kNotADirectory;      // ERROR_DIRECTORY
    case 206: return IoError::kNameTooLong;        // ERROR_FILENAME_EXCED_RANGE
    case 123: return IoError::kInvalidName;        // ERROR_INVALID_NAME
    case 161: return IoError::kInvalidName;        // ERROR_BAD_PATHNAME
    case 1920: return IoError::kIsLink;            // ERROR_CANT_ACCESS_FILE (a link refused)
    case 109: return IoError::kBrokenPipe;         // ERROR_BROKEN_PIPE
    case 232: return IoError::kBrokenPipe;         // ERROR_NO_DATA
    case 233: return IoError::kBrokenPipe;         // ERROR_PIPE_NOT_CONNECTED
    default: return IoError::kOther;
  }
}

// Example: kNotFound, code 2, context "open C:\x" throws FileNotFoundException "open C:\x: the
// file does not exist". kAccessDenied throws UnauthorizedAccessException, which derives from
// Exception rather than IOException and keeps no kind or code, so a catch of IOException misses
// it.
void ThrowIoError(IoError kind, long native_code, std::string_view context) {
  std::string message(context);
  message += ": ";
  message += ReasonOf(kind);
  switch (kind) {
    case IoError::kNotFound: throw FileNotFoundException(message, kind, native_code);
    case IoError::kPathNotFound: throw DirectoryNotFoundException(message, kind, native_code);
    case IoError::kNameTooLong: throw PathTooLongException(message, kind, native_code);
    case IoError::kAccessDenied: throw UnauthorizedAccessException(message);
    default: throw IOException(message, kind, native_code);
  }
}

// The same errno is both mapped and kept as the native code.
void ThrowErrno(int error, std::string_view context) {
  ThrowIoError(IoErrorFromErrno(error), error, context);
}

void ThrowWin32(unsigned long error, std::string_view context) {
  ThrowIoError(IoErrorFromWin32(error), static_cast<long>(error), context);
}

// Exception types print their own TypeName, so a FileNotFoundException logs as
// "FileNotFoundException: <context>: <reason>". OperationCancelled is named by hand, and any other
// std::exception is labelled "Exception".
std::string DescribeException(const std::exception& e) {
  if (const auto* k = dynamic_cast<const Exception*>(&e)) {
    std::string line(k->TypeName());
    line += ": ";
    line += k->Message();
    return line;
  }
  if (dynamic_cast<const OperationCancelled*>(&e)) return "OperationCancelled: " + std::string(e.what());
  return std::string("Exception: ") + e.what();
}

}  // namespace kova
