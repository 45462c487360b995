/*
 * Carries the TestFolder helpers that need platform headers, plus Undeletable. The link and
 * read-only helpers hand straight on to the files test support. On Windows, Undeletable holds the
 * file open with no sharing until it is destroyed. Elsewhere it first clears three capabilities
 * from the calling thread's effective set and then makes the folder 0500; its destructor puts back
 * the folder mode and then the saved effective words. Remove swallows errors, so the TestFolder
 * destructor cannot throw.
 */
#include "testkit/updater/test_folder.h"

#include <cstring>

#include "testkit/platform/files_test_support.h"

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace kova::updater {

std::string TestFolder::FolderLink(const std::filesystem::path& target,
                                   const std::filesystem::path& link) {
  return files::test_support::MakeLink(target, link, files::test_support::LinkKind::kDirectory);
}

std::string TestFolder::FileLink(const std::filesystem::path& target,
                                 const std::filesystem::path& link) {
  return files::test_support::MakeLink(target, link, files::test_support::LinkKind::kFile);
}

void TestFolder::MakeReadOnly(const std::filesystem::path& file) {
  files::test_support::MakeReadOnly(file);
}

#ifdef _WIN32
Undeletable::Undeletable(const std::filesystem::path& file) {
  // Share mode 0 makes any other open of the file fail while the handle is held, and with it any
  // delete or move.
  held_ = reinterpret_cast<std::intptr_t>(
      CreateFileW(file.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // A failure is only reported; the object still exists, and the destructor checks the handle
  // before closing it.
  if (reinterpret_cast<HANDLE>(held_) == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot hold " << file << ": error " << GetLastError();
  }
}

Undeletable::~Undeletable() {
  if (reinterpret_cast<HANDLE>(held_) != INVALID_HANDLE_VALUE) {
    CloseHandle(reinterpret_cast<HANDLE>(held_));
  }
}
#else
namespace {

// The capabilities of the calling thread (pid 0): capget and capset act on one thread.
bool ThreadCapabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3], bool set) {
  // Pid 0 in the header selects the calling thread, so other threads keep their capabilities.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

Undeletable::Undeletable(const std::filesystem::path& file) : folder_(file.parent_path()) {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (!ThreadCapabilities(data, false)) {
    ADD_FAILURE() << "capget: " << std::strerror(errno);
    return;
  }
  // Saves both 32-bit words of the effective set, for the destructor to restore.
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  // Word capability/32, bit capability%32; for example CAP_FOWNER (3) clears bit 3 of word 0.
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  // A failed capset is reported, but chmod still runs; without it, root could still delete from
  // the folder.
  if (!ThreadCapabilities(data, true)) ADD_FAILURE() << "capset: " << std::strerror(errno);
  if (::chmod(folder_.c_str(), 0500) != 0) ADD_FAILURE() << "chmod: " << std::strerror(errno);
}

Undeletable::~Undeletable() {
  ::chmod(folder_.c_str(), 0700);
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Reads the current sets again, so only the effective words change and the permitted and
  // inheritable sets stay as they are.
  if (ThreadCapabilities(data, false)) {
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    ThreadCapabilities(data, true);
  }
}
#endif

// Any error is ignored, so a folder that cannot be removed is simply left behind.
void TestFolder::Remove(const std::filesystem::path& path) {
  try {
    files::RemoveTree(path);
  } catch (const std::exception&) {
  }
}

}  // namespace kova::updater
