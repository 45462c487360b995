// The security calls made on Windows itself.
#pragma once

#include <optional>
#include <string>

#include "acl/security_calls.h"
#include "updater/documents/launcher_files.h"

namespace kova::acl {

class Win32SecurityCalls final : public SecurityCalls {
 public:
  // `launcher` tells the launcher's own files apart from the player's; none when unknown.
  explicit Win32SecurityCalls(std::optional<updater::LauncherFiles> launcher = std::nullopt)
      : launcher_(std::move(launcher)) {}

  // The descriptor of an SDDL text as Windows reads it (for tests of the texts).
  static Security FromSddl(std::string_view sddl);

  std::string FullPath(std::string_view path) override;
  Answer<std::string> VolumePath(std::string_view path) override;
  std::uint32_t DriveType(std::string_view root) override;
  Answer<std::uint32_t> VolumeFlags(std::string_view root) override;
  std::optional<std::uint32_t> AttributesOf(std::string_view path) override;
  std::vector<DirEntry> List(std::string_view folder) override;
  Security Read(std::string_view path) override;
  std::unique_ptr<PinnedFolder> Pin(std::string_view folder, std::uint32_t* error) override;
  std::uint32_t CreateFolder(std::string_view path, std::string_view sddl) override;
  std::uint32_t TreeSet(std::string_view folder, std::string_view sddl,
                        const TreeError& on_error, const CancelToken& cancel) override;
  std::string ResetToInherited(std::string_view path) override;
  SidLookup LookupSid(std::string_view sid) override;
  std::string DeleteChild(std::string_view path) override;
  std::string MoveChild(std::string_view from, std::string_view to) override;
  void CreateFolders(std::string_view path) override;
  void Append(std::string_view path, std::string_view ascii) override;
  bool MarkerPresent(std::string_view folder) override;
  bool WouldShare(std::string_view folder, bool release_known) override;

 private:
  std::optional<updater::LauncherFiles> launcher_;
};

}  // namespace kova::acl
