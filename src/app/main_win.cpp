// The launcher is a Windows GUI program: a start from Explorer or a restart opens no console.
// What it prints ("--version", the usage line) still reaches whoever started it: the standard
// handles it inherited when its output is redirected, or else the console of the process that
// started it, attached at the first write. Without either, the text goes nowhere.
#include <windows.h>

#include <ostream>
#include <streambuf>

#include "app/run_launcher.h"
#include "base/text.h"
#include "core/native_libraries.h"

namespace {

HANDLE Usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR ? nullptr : handle;
}

HANDLE ParentConsole() {
  static const HANDLE console = [] {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return HANDLE{nullptr};
    const HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    return out == INVALID_HANDLE_VALUE ? HANDLE{nullptr} : out;
  }();
  return console;
}

// Unbuffered: every write goes straight to the handle, which is looked up at the first one.
class StartersStream final : public std::streambuf {
 public:
  explicit StartersStream(DWORD which) : which_(which) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return Write(&byte, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    return Write(data, size) ? size : 0;
  }

 private:
  bool Write(const char* data, std::streamsize size) {
    if (!resolved_) {
      SetLastError(NO_ERROR);
      handle_ = Usable(GetStdHandle(which_));
      if (handle_ == nullptr) handle_ = ParentConsole();
      resolved_ = true;
    }
    if (handle_ == nullptr) return true;
    while (size > 0) {
      DWORD written = 0;
      if (!WriteFile(handle_, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
        return false;
      }
      data += written;
      size -= written;
    }
    return true;
  }

  DWORD which_;
  HANDLE handle_ = nullptr;
  bool resolved_ = false;
};

// The first code of the launcher's own that runs: the loader calls the executable's TLS callbacks
// once the DLLs it imports at start (kernel32, ntdll, the C runtime) are ready, before the C
// runtime's start-up and every static constructor. From here on any DLL, and any DLL that one of
// its exports is forwarded to, comes from the system folder alone, so no code of the launcher can
// reach a system DLL while a DLL planted beside it could still stand in for it.
__attribute__((no_stack_protector)) void NTAPI NarrowDllSearch(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) kova::core::NativeLibraries::SystemDllsOnly();
}

}  // namespace

// Listed after the C runtime's own first callback slot (the loader calls them in order), so it
// is the first callback: scripts/check-imports fails on a launcher whose first is any other.
extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK kova_narrow_dll_search =
    NarrowDllSearch;
}

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(kova::text::WideToUtf8(argv[i]));
  StartersStream out_buffer(STD_OUTPUT_HANDLE);
  StartersStream err_buffer(STD_ERROR_HANDLE);
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  return kova::app::RunLauncher(std::move(args), out, err);
}
