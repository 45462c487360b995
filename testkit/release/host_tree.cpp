/*
 * Gathers served files in one map from a "/"-separated relative path to bytes. Each Add call
 * stores its documents and chunks under fixed names, Override and Remove change single entries,
 * and WriteTo creates every file under a folder. Because the map is keyed by path, a later add
 * replaces an earlier file of the same name, so chunks shared by a release and a pointer are
 * stored once.
 */
#include "testkit/release/host_tree.h"

#include <fstream>
#include <stdexcept>

namespace kova::testkit {

HostTree& HostTree::AddHead(const std::string& head_bytes) {
  return AddHead(head_bytes, SignHead(head_bytes));
}

HostTree& HostTree::AddHead(const std::string& head_bytes, const std::string& signature) {
  files_["head.json"] = head_bytes;
  files_["head.sig"] = signature;
  return *this;
}

HostTree& HostTree::AddRelease(const BuiltRelease& release) {
  files_["manifests/" + release.sha256 + ".json"] = release.manifest;
  files_["manifests/" + release.sha256 + ".sig"] = release.signature;
  // A chunk id is the SHA-256 of the stored bytes, so a given id always carries the same bytes
  // when it is overwritten.
  for (const auto& [id, chunk] : release.chunks) files_["chunks/" + id] = chunk.stored;
  return *this;
}

HostTree& HostTree::AddPointer(const BuiltPointer& pointer) {
  files_["launcher/pointer.json"] = pointer.pointer;
  files_["launcher/pointer.sig"] = pointer.signature;
  for (const auto& [id, chunk] : pointer.chunks) files_["chunks/" + id] = chunk.stored;
  return *this;
}

HostTree& HostTree::Override(const std::string& relative_path, std::string bytes) {
  files_[relative_path] = std::move(bytes);
  return *this;
}

HostTree& HostTree::Remove(const std::string& relative_path) {
  files_.erase(relative_path);
  return *this;
}

void HostTree::WriteTo(const std::filesystem::path& folder) const {
  for (const auto& [relative, bytes] : files_) {
    const std::filesystem::path path = folder / std::filesystem::path(relative);
    // Each file creates its own parent folders; files already in the folder but not in the map are
    // left as they are.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state after the write catches a failed open as well as a failed write; the file
    // closes when out goes out of scope.
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
}

HostTree DefaultHostTree() {
  const BuiltRelease release = BuildRelease();
  HeadSpec head;
  head.format = 2;
  head.manifest = release.Ref();
  HostTree tree;
  // The head names the release through its Ref, so it must be built from the same release that is
  // added.
  tree.AddRelease(release).AddHead(BuildHead(head)).AddPointer(BuildPointer());
  return tree;
}

}  // namespace kova::testkit
