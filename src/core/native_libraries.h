#pragma once

namespace kova::core {

// Loading of native libraries for the rest of the process.
class NativeLibraries {
 public:
  // Restricts DLL loading to the system folder (no-op where the platform has no such search).
  static void SystemDllsOnly() noexcept;
};

}  // namespace kova::core
