#include <windows.h>
#include <winternl.h>

#include "base/files.h"

namespace kova::updater {

// The seam opens without FILE_FLAG_SEQUENTIAL_SCAN; the same hint is set on the open handle.
void AdviseSequential(files::File& file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.native_handle());
  IO_STATUS_BLOCK done{};
  ULONG mode = 0;
  if (NtQueryInformationFile(handle, &done, &mode, sizeof mode, FileModeInformation) < 0) return;
  mode |= FILE_SEQUENTIAL_ONLY;
  // Only a hint: a refusal changes nothing.
  NtSetInformationFile(handle, &done, &mode, sizeof mode, FileModeInformation);
}

}  // namespace kova::updater
