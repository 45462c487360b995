/*
 * These tests check the build's channel values and its server list. GameServer validation and
 * choice are covered, along with the trust-root pair and the six links per language. WebLink
 * normalisation is checked, and so is OutsideBrowser, which opens only links equal, after
 * normalising, to one of the channel's links. OutsideBrowser's starter is swapped for a recorder
 * so that no real browser opens.
 */
#include "core/build_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "base/errors.h"
#include "core/outside_browser.h"
#include "core/web_link.h"
#include "texts/languages.h"

namespace kova::core {
namespace {

using texts::Texts;

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(BuildChannelTest, FolderNames) {
  struct Case {
    std::optional<std::string_view> channel;
    std::string suffix;
    std::string folder;
  };
  for (const Case& c : std::vector<Case>{{"live", "", "Launcher"},
                                         {"test", "-test", "Launcher-test"},
                                         {"dev", "-dev", "Launcher-dev"},
                                         {"Live", "-Live", "Launcher-Live"},
                                         {std::nullopt, "-", "Launcher-"}}) {
    EXPECT_EQ(BuildChannel::SuffixOf(c.channel), c.suffix);
    EXPECT_EQ(BuildChannel::LauncherFolderName(c.channel), c.folder);
  }
}

TEST(BuildChannelTest, StreamsAreTheChannelsOwnServer) {
  const std::vector<GameServer> servers = BuildChannel::Streams();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Id(), "interlude");
  EXPECT_EQ(servers[0].DisplayName(), "Solmere");
  EXPECT_THAT(servers[0].HeadHosts(), testing::ElementsAre(std::string(BuildChannel::HeadHost())));
  EXPECT_THAT(servers[0].ContentHosts(),
              testing::ElementsAre(std::string(BuildChannel::ContentHost())));
  EXPECT_TRUE(servers[0].ChannelOwn());
}

TEST(GameServerTest, RefusesBadIdsAndMissingHosts) {
  EXPECT_THAT([] { GameServer("Interlude", "x", {"h"}, {"c"}, false); },
              testing::ThrowsMessage<ArgumentException>(
                  "'Interlude' is not a server id (the world id grammar)"));
  EXPECT_THAT(
      [] { GameServer("a", "x", {}, {"c"}, false); },
      testing::ThrowsMessage<ArgumentException>("a server needs a head host and a content host"));
  EXPECT_THROW(GameServer("a", "x", {"h"}, {}, false), ArgumentException);

  const std::vector<GameServer> servers = {GameServer("one", "1", {"h"}, {"c"}, true),
                                           GameServer("two", "2", {"h"}, {"c"}, false)};
  EXPECT_EQ(GameServer::Choose(servers, "two").Id(), "two");
  // Id matching is case-sensitive, so "TWO" misses. "one" is both first and channel-own, so these
  // cases cannot tell which rule picks the fallback.
  EXPECT_EQ(GameServer::Choose(servers, "TWO").Id(), "one");
  EXPECT_EQ(GameServer::Choose(servers, std::nullopt).Id(), "one");
}

TEST(BuildChannelTest, TrustRootsHoldTwoDifferentKeys) {
  const updater::TrustRoots roots = TestConfig::Trust();
  ASSERT_EQ(roots.ReleaseKeys().Keys().size(), 1u);
  ASSERT_EQ(roots.StatusKeys().Keys().size(), 1u);
  // The release and status keys must be different keys, not one key in two roles.
  EXPECT_FALSE(roots.ReleaseKeys().SharesKeyWith(roots.StatusKeys()));
}

TEST(ChannelLinksTest, SixLinksPerLanguage) {
  const ChannelLinks links("https://site.example", texts::kSpanish, "https://chat.example/j/x");
  EXPECT_EQ(links.Of(LauncherLink::Website), "https://site.example/es/lineage2");
  EXPECT_EQ(links.Of(LauncherLink::News), "https://site.example/es/lineage2/news");
  EXPECT_EQ(links.Of(LauncherLink::Features), "https://site.example/es/lineage2/features");
  EXPECT_EQ(links.Of(LauncherLink::Rules), links.Of(LauncherLink::Features));
  EXPECT_EQ(links.Of(LauncherLink::Support), "https://chat.example/j/x");
  EXPECT_EQ(links.Of(LauncherLink::Discord), links.Of(LauncherLink::Support));
  // 6 is one past the last link; -1 checks the negative end.
  EXPECT_THROW(links.Of(static_cast<LauncherLink>(6)), ArgumentOutOfRangeException);
  EXPECT_THROW(links.Of(static_cast<LauncherLink>(-1)), ArgumentOutOfRangeException);

  // The build's own configuration passes the link test in every language.
  for (const Texts* language : Texts::All()) EXPECT_NO_THROW(TestConfig::Links(*language));
}

TEST(ChannelLinksTest, RefusesLinksNotInTheirNormalForm) {
  struct Case {
    const char* origin;
    const char* community;
    const char* refused;
  };
  // Each case names the first link refused. Bad origins fail at the website link, the origin plus
  // the English site path. A community link fails when its normal form differs: a bare host gains
  // "/", "%7E" becomes "~" and dot segments collapse. It also fails when it is not plain https: an
  // IP host, a user part or a non-default port.
  const Case cases[] = {
      {"HTTPS://site.example", "https://chat.example/x", "HTTPS://site.example/lineage2"},
      {"https://Site.example", "https://chat.example/x", "https://Site.example/lineage2"},
      {"https://site.example:443", "https://chat.example/x", "https://site.example:443/lineage2"},
      {"http://site.example", "https://chat.example/x", "http://site.example/lineage2"},
      {"https://site.example", "https://chat.example", "https://chat.example"},
      {"https://site.example", "https://chat.example/%7Ex", "https://chat.example/%7Ex"},
      {"https://site.example", "https://chat.example/a/../x", "https://chat.example/a/../x"},
      {"https://site.example", "https://10.0.0.1/x", "https://10.0.0.1/x"},
      {"https://site.example", "https://u@chat.example/x", "https://u@chat.example/x"},
      {"https://site.example", "https://chat.example:8443/x", "https://chat.example:8443/x"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT([&] { ChannelLinks(c.origin, texts::kEnglish, c.community); },
                testing::ThrowsMessage<ArgumentException>(
                    std::string("not a plain https link in its normal form: ") + c.refused))
        << c.refused;
  }
}

TEST(WebLinkTest, NormalisedForm) {
  // Normalising lowercases the scheme and host and drops the default or empty port. It resolves
  // dot segments and adds "/" for an empty path. It decodes escaped unreserved characters such as
  // "%7e" and uppercases the hex of escapes it keeps, as with "%2f" to "%2F". Other schemes pass
  // through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://Site.Example:443", "https://site.example/"},
      {"https://site.example:/a/./b/../c", "https://site.example/a/c"},
      {"https://site.example/%7euser/%2f?q=%3d#%7E", "https://site.example/~user/%2F?q=%3D#~"},
      {"https://site.example:8443/a/..", "https://site.example:8443/"},
      {"mailto:someone", "mailto:someone"},
  };
  for (const auto& [text, normalised] : cases) {
    const std::optional<WebLink> link = WebLink::Parse(text);
    ASSERT_TRUE(link) << text;
    EXPECT_EQ(link->Normalised(), normalised) << text;
  }
  // Refused inputs: empty, relative, without a scheme, a space, a malformed escape, a port above
  // 65535, raw non-ASCII bytes and a backslash.
  for (const char* bad : {"", "/relative", "site.example/x", "https://site.example/a b",
                          "https://site.example/%zz", "https://site.example:65536/",
                          "https://site.example/\xC3\xA9", "https://site.example/a\\b"}) {
    EXPECT_FALSE(WebLink::Parse(bad)) << bad;
  }
}

class OutsideBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    // ReplaceStarter returns the previous starter, and TearDown puts it back so later tests see
    // the original. fail_ turns the recorder into one that throws.
    earlier_ = OutsideBrowser::ReplaceStarter([this](const std::string& link) {
      if (fail_) throw IOException("no browser");
      opened_.push_back(link);
    });
  }
  void TearDown() override { OutsideBrowser::ReplaceStarter(earlier_); }

  std::string Link(const Texts& texts, LauncherLink link) {
    return TestConfig::Links(texts).Of(link);
  }

  OutsideBrowser::Starter earlier_;
  std::vector<std::string> opened_;
  bool fail_ = false;
};

TEST_F(OutsideBrowserTest, OpensOnlyTheChannelsLinks) {
  const std::string news = Link(texts::kEnglish, LauncherLink::News);
  const std::string polish_rules = Link(texts::kPolish, LauncherLink::Rules);
  const std::string support = Link(texts::kEnglish, LauncherLink::Support);
  const std::string origin(TestConfig::Website());
  const std::string host = origin.substr(std::string_view("https://").size());
  const std::string path = news.substr(origin.size());

  struct Case {
    std::string link;
    bool allowed;
  };
  // Only the exact channel links of any language, or text that normalises to one of them, are
  // allowed. A query, a fragment, a trailing slash, the bare origin, another scheme, a user part,
  // another port or an IP host all make the link differ.
  const Case cases[] = {
      {news, true},
      {polish_rules, true},  // another language's link while English is shown
      {support, true},
      {"HTTPS://" + Upper(host) + ":443" + path, true},  // the same link, normalised
      {origin, false},  // the web site itself is not one of the links
      {origin + "/", false},
      {news + "?x=1", false},
      {news + "#top", false},
      {news + "/", false},
      {"http://" + host + path, false},
      {"https://player@" + host + path, false},
      {"https://" + host + ":8443" + path, false},
      {"https://127.0.0.1" + path, false},
      {"https://[::1]" + path, false},
      {path, false},  // relative
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    opened_.clear();
    EXPECT_EQ(OutsideBrowser::Allowed(c.link), c.allowed) << c.link;
    // Open gives the same answer as Allowed and calls the starter only when the link is allowed.
    EXPECT_EQ(OutsideBrowser::Open(c.link), c.allowed) << c.link;
    EXPECT_EQ(opened_.size(), c.allowed ? 1u : 0u) << c.link;
  }
  opened_.clear();
  OutsideBrowser::Open("HTTPS://" + Upper(host) + ":443" + path);
  // The starter receives the link's normalised form, not the text passed to Open.
  EXPECT_THAT(opened_, testing::ElementsAre(news));
}

TEST_F(OutsideBrowserTest, AStarterThatFailsGivesFalse) {
  fail_ = true;
  // A starter that throws makes Open return false instead of letting the exception through.
  EXPECT_FALSE(OutsideBrowser::Open(Link(texts::kEnglish, LauncherLink::Website)));
}

TEST(OutsideBrowserPlainHttpsTest, Table) {
  // Plain https means the https scheme and the default port. It also means no user part, even an
  // empty one before "@", and a host that is not an IP literal in any form, including short forms
  // like "127.1". The host may contain no percent escapes.
  const std::pair<const char*, bool> cases[] = {
      {"https://site.example/x", true},      {"https://site.example:443/x", true},
      {"https://site.example:444/x", false}, {"http://site.example/x", false},
      {"https://a:b@site.example/x", false}, {"https://@site.example/x", false},
      {"https://192.168.1.1/x", false},      {"https://127.1/x", false},
      {"https://[2001:db8::1]/x", false},    {"https://site%2Eexample/x", false},
  };
  for (const auto& [text, plain] : cases) {
    const std::optional<WebLink> link = WebLink::Parse(text);
    ASSERT_TRUE(link) << text;
    EXPECT_EQ(OutsideBrowser::IsPlainHttps(*link), plain) << text;
  }
}

}  // namespace
}  // namespace kova::core
