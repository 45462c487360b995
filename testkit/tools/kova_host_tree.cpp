// Development tool: writes the files a head and content host serve for one signed release
// (head.json/.sig, manifests/<sha256>.json/.sig, chunks/<id>, launcher/pointer.json/.sig), signed
// with the testkit's keys, so that any static HTTPS server can serve it.
//
//   kova_host_tree <output folder> [--files <client folder>] [--version <n>] [--chunk-max <bytes>]
//
// Without --files the release holds the testkit's default files. The head is issued now and
// expires in one hour.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/path_text.h"
#include "testkit/release/head_builder.h"
#include "testkit/release/host_tree.h"
#include "testkit/release/release_builder.h"

namespace {

using namespace kova;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every regular file below `folder` (links are not followed), with "/"-separated paths.
std::vector<testkit::FileSpec> FilesOf(const fs::path& folder) {
  std::vector<testkit::FileSpec> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::u8string relative = fs::relative(entry.path(), folder).generic_u8string();
    const std::string path(relative.begin(), relative.end());
    const bool art = path.rfind("system/", 0) != 0;
    files.push_back({path, ReadAll(entry.path()), art ? "art" : "protect"});
  }
  return files;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kova_host_tree <output folder> [--files <client folder>] [--version <n>] "
               "[--chunk-max <bytes>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const fs::path output = kova::PathFromUtf8(argv[1]);
  testkit::ManifestSpec spec;
  spec.chunk_max = 1 << 20;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) {
      spec.files = FilesOf(kova::PathFromUtf8(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--version") == 0) {
      spec.version = std::stoll(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--chunk-max") == 0) {
      spec.chunk_max = std::stoll(argv[i + 1]);
    } else {
      return Usage();
    }
  }
  if (argc % 2 != 0) return Usage();
  try {
    const testkit::BuiltRelease release = testkit::BuildRelease(spec);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    testkit::HeadSpec head;
    head.format = 2;
    head.issued = now;
    head.expires = now + 3600;
    head.manifest = release.Ref();
    testkit::HostTree tree;
    tree.AddRelease(release).AddHead(testkit::BuildHead(head)).AddPointer(testkit::BuildPointer());
    tree.WriteTo(output);
    std::printf("release %lld with %zu files and %zu chunks written to %s\n",
                static_cast<long long>(release.version), release.files.size(),
                release.chunks.size(), argv[1]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kova_host_tree: %s\n", e.what());
    return 1;
  }
}
