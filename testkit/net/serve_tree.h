// Serves every file of a host tree from a scripted server at "/<path>".
#pragma once

#include "testkit/net/scripted_server.h"
#include "testkit/release/host_tree.h"

namespace kova::testkit {

inline void ServeTree(ScriptedServer& server, const HostTree& tree) {
  for (const auto& [path, bytes] : tree.Files()) {
    ScriptedRoute route;
    route.body = bytes;
    server.Route("/" + path, route);
  }
}

}  // namespace kova::testkit
