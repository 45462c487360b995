// The files a head or content host serves, gathered in memory and written to a folder:
// head.json/.sig, manifests/<sha256>.json/.sig, chunks/<id>, launcher/pointer.json/.sig.
// Tests bend the tree with Override and Remove before writing it.
//
//   HostTree tree;
//   tree.AddRelease(release).AddHead(BuildHead(spec)).Override("head.sig", "junk");
//   tree.WriteTo(folder);
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "testkit/release/release_builder.h"

namespace kova::testkit {

class HostTree {
 public:
  // Signs with the status key.
  HostTree& AddHead(const std::string& head_bytes);
  HostTree& AddHead(const std::string& head_bytes, const std::string& signature);
  HostTree& AddRelease(const BuiltRelease& release);
  HostTree& AddPointer(const BuiltPointer& pointer);
  HostTree& Override(const std::string& relative_path, std::string bytes);
  HostTree& Remove(const std::string& relative_path);

  // "/"-separated path -> bytes.
  const std::map<std::string, std::string>& Files() const { return files_; }
  void WriteTo(const std::filesystem::path& folder) const;

 private:
  std::map<std::string, std::string> files_;
};

// A default tree: one release, a format 2 head naming it, a launcher pointer.
HostTree DefaultHostTree();

}  // namespace kova::testkit
