// The pointer race over real host clients while one host's name lookup never finishes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "testkit/net/held_lookup.h"
#include "testkit/net/scripted_server.h"
#include "testkit/release/release_builder.h"
#include "testkit/release/test_keys.h"
#include "testkit/updater/test_folder.h"
#include "updater/hosts/host_client.h"
#include "updater/selfupdate/self_updater.h"
#include "updater/state/self_update_state.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;

TEST(PointerRaceLookupTest, TheGraceHoldsWhileAHostsLookupHangs) {
  testkit::PointerSpec spec;
  spec.version = 5;
  spec.launcher = std::string(5000, 'L');
  const testkit::BuiltPointer pointer = testkit::BuildPointer(spec);
  testkit::ScriptedServer server;
  server.Route("/launcher/pointer.json", {.body = pointer.pointer});
  server.Route("/launcher/pointer.sig", {.body = pointer.signature});

  TestFolder folder;
  SelfUpdateState state(folder.path());
  SelfUpdateOptions options(
      folder.path(),
      TrustRoots(KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Release().Spki())}),
                 KeyRing({KovaPublicKey::FromSpki(testkit::TestKey::Status().Spki())})),
      {}, 1);
  options.pointer_grace = 200ms;
  HostClient held_host(std::string("https://") + testkit::HeldLookups::kHost + "/", 600s);
  HostClient live(server.BaseUrl(), 600s, server.CaFile());

  std::future<std::optional<SelfUpdater::Found>> race;
  testkit::HeldLookups held;  // released before `race` waits in its destructor
  race = std::async(std::launch::async, [&] {
    return SelfUpdater::FetchPointerAsync({&held_host, &live}, options, state, {});
  });
  // Only guards against a hang: a race that waited for the lookup would never end.
  ASSERT_EQ(race.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(held.Blocked(), 1u);
  const auto found = race.get();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, server.BaseUrl());
}

}  // namespace
}  // namespace kova::updater
