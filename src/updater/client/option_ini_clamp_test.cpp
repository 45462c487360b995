/*
 * Table tests for the Option.ini limits. They cover Clamp outcomes, the change list and output
 * bytes, IsLegal verdicts and reasons, the line parser, the two number grammars, and a check that
 * the bundled retail file passes untouched. Outcomes are compared through NameOf so a failure
 * prints a readable name.
 */
#include "updater/client/option_ini_clamp.h"

#include <gtest/gtest.h>

#include "updater/client/retail_option_ini.h"

namespace kova::updater {
namespace {

struct ClampCase {
  const char* name;
  std::string input;
  OptionIniOutcome outcome;
  std::vector<std::string> changes;
  std::string output;  // only for Changed
};

// The rows of preset 1. StaticMeshLod is written as "5.500000" to show that rows compare as
// numbers, not as text.
const std::string kPreset1Rows =
    "[ClippingRange]\nTerrain=7\nActor=5.5\nStaticMesh=3.5\nStaticMeshLod=5.500000\n";

TEST(OptionIniClampTest, ClampTable) {
  // In the first case, 9 clamps to 4 and picks preset {4, 4, 2, 4}, so every row but the absent
  // StaticMeshLod is rewritten. In the pawn case, the second ClippingRange header is still judged,
  // but Pawn=1 is already a listed value.
  const std::vector<ClampCase> cases = {
      {"terrain over range picks preset 4",
       "[Video]\nTerrainClippingRange=9\n[ClippingRange]\nTerrain=8\nActor=6\nStaticMesh=5\n",
       OptionIniOutcome::Changed,
       {"[Video] TerrainClippingRange: 9 -> 4", "[ClippingRange] Terrain: 8 -> 4.000000",
        "[ClippingRange] Actor: 6 -> 4.000000", "[ClippingRange] StaticMesh: 5 -> 2.000000"},
       "[Video]\nTerrainClippingRange=4\n[ClippingRange]\nTerrain=4.000000\nActor=4.000000\n"
       "StaticMesh=2.000000\n"},
      {"integers that are not integers or out of range",
       "[video]\r\nterrainclippingrange=high\r\nPawnClippingRange=-1\r\nRenderActorLimited=0\r\n"
       "RenderActorLimited=+7\r\nPawnClippingRange=3",
       OptionIniOutcome::Changed,
       {"[Video] terrainclippingrange: high -> 0", "[Video] PawnClippingRange: -1 -> 0",
        "[Video] RenderActorLimited: 0 -> 1", "[Video] RenderActorLimited: +7 -> 6"},
       "[video]\r\nterrainclippingrange=0\r\nPawnClippingRange=0\r\nRenderActorLimited=1\r\n"
       "RenderActorLimited=6\r\nPawnClippingRange=3"},
      {"gamma within tolerance stays", "[Video]\nGamma=1.20005\nGamma=0.39991\n",
       OptionIniOutcome::Unchanged, {}, ""},
      {"gamma held and defaulted",
       "[Video]\rGamma=1.3\rGAMMA=\rGamma = 1.5\rGamma=0.8 ; bright\rGamma=-2\rGamma=1e0\r",
       OptionIniOutcome::Changed,
       {"[Video] Gamma: 1.3 -> 1.200000", "[Video] GAMMA:  -> 0.800000",
        "[Video] Gamma: 1.5 -> 1.200000", "[Video] Gamma: 0.8 ; bright -> 0.800000",
        "[Video] Gamma: -2 -> 0.400000", "[Video] Gamma: 1e0 -> 0.800000"},
       "[Video]\rGamma=1.200000\rGAMMA=0.800000\rGamma =1.200000\rGamma=0.800000\r"
       "Gamma=0.400000\rGamma=0.800000\r"},
      {"rows of one preset stay even when another is chosen",
       "[Video]\nTerrainClippingRange=0\n" + kPreset1Rows + "Pawn=1.5\n",
       OptionIniOutcome::Unchanged, {}, ""},
      {"rows of mixed presets all go to the chosen one",
       "[Video]\nTerrainClippingRange=0\n[ClippingRange]\nTerrain=7\nActor=6\nStaticMesh=3.5\n",
       OptionIniOutcome::Changed,
       {"[ClippingRange] Terrain: 7 -> 8.000000", "[ClippingRange] StaticMesh: 3.5 -> 4.000000"},
       "[Video]\nTerrainClippingRange=0\n[ClippingRange]\nTerrain=8.000000\nActor=6\n"
       "StaticMesh=4.000000\n"},
      {"pawn distance and unknown keys",
       "[ClippingRange]\nPawn=2.2\nFog=1\n[Video]\nPawnClippingRange=2\n[clippingrange]\nPawn=1\n",
       OptionIniOutcome::Changed,
       {"[ClippingRange] Pawn: 2.2 -> 2.000000", "[ClippingRange] Fog: deleted"},
       "[ClippingRange]\nPawn=2.000000\n[Video]\nPawnClippingRange=2\n[clippingrange]\nPawn=1\n"},
      {"other sections and keys are never judged",
       "Gamma=9\n[Game]\nGamma=9\n[Video]\nColorBits=99\n[ Video ]\nGamma=1\n",
       OptionIniOutcome::Unchanged, {}, ""},
      {"a high byte replaces the file", "[Video]\nGamma=1\x80\n", OptionIniOutcome::ReplaceWhole,
       {"not plain ASCII text: replaced whole"}, ""},
      {"a NUL replaces the file", std::string("[Video]\0\n", 9), OptionIniOutcome::ReplaceWhole,
       {"not plain ASCII text: replaced whole"}, ""},
  };
  for (const ClampCase& c : cases) {
    // The case name appears in every failure message from the loop.
    SCOPED_TRACE(c.name);
    const OptionIniResult result = OptionIniClamp::Clamp(c.input);
    EXPECT_EQ(NameOf(result.outcome), NameOf(c.outcome));
    // Changes are expected in file order, one entry per rewritten or deleted line.
    EXPECT_EQ(result.changes, c.changes);
    EXPECT_EQ(result.bytes, c.output);
  }
}

TEST(OptionIniClampTest, LegalityTable) {
  // An empty reason means legal. "Gamma=.5" is refused because ParseNumber needs a digit before
  // the point.
  const std::pair<std::string, std::string> cases[] = {
      {"[Video]\nGamma=1.2001\nTerrainClippingRange=4\nRenderActorLimited=1\n", ""},
      {"[ClippingRange]\nTerrain=7\nActor=6\nStaticMesh=2.5\nPawn=1.0\n", ""},
      {"[Video]\nGamma=1.2002\n", "[Video] Gamma=1.2002"},
      {"[VIDEO]\nPawnClippingRange =5\n", "[Video] PawnClippingRange=5"},
      {"[Video]\nRenderActorLimited=0\n", "[Video] RenderActorLimited=0"},
      {"[Video]\nTerrainClippingRange=2147483648\n", "[Video] TerrainClippingRange=2147483648"},
      {"[ClippingRange]\nTerrain=7.5\n", "[ClippingRange] Terrain=7.5"},
      {"[ClippingRange]\nPawn=0\n", "[ClippingRange] Pawn=0"},
      {"[ClippingRange]\n Fog = 1\n", "[ClippingRange] Fog=1"},
      {"[ClippingRange]\n; note=1\n", "[ClippingRange] ; note=1"},
      {"[Video]\n\tGamma\t=\t.5\n", "[Video] Gamma=.5"},
      {std::string("\xff"), "not plain ASCII text"},
  };
  for (const auto& [input, reason] : cases) {
    // Starting from "unset" checks that IsLegal clears the reason on success.
    std::string got = "unset";
    EXPECT_EQ(OptionIniClamp::IsLegal(input, &got), reason.empty()) << input;
    EXPECT_EQ(got, reason) << input;
  }
  std::string reason;
  // Legal even though terrain 0 picks preset 0, because IsLegal never consults the chosen preset.
  EXPECT_TRUE(OptionIniClamp::IsLegal("[Video]\nTerrainClippingRange=0\n" + kPreset1Rows, &reason));
}

TEST(OptionIniClampTest, ParseKeepsEndingsAndSections) {
  // "[ S ]x" opens section "s". In "k = v ", the "=" sits at index 2, and the key and value are
  // trimmed.
  const auto lines = OptionIniClamp::Parse("a\r\n[ S ]x\rk = v \nlast");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 4u);
  EXPECT_EQ((*lines)[0].ending, "\r\n");
  EXPECT_EQ((*lines)[0].section, "");
  EXPECT_EQ((*lines)[1].section, "s");
  EXPECT_EQ((*lines)[1].ending, "\r");
  EXPECT_EQ((*lines)[2].key, "k");
  EXPECT_EQ((*lines)[2].value, "v");
  EXPECT_EQ((*lines)[2].equals_at, 2);
  EXPECT_EQ((*lines)[3].ending, "");
  EXPECT_EQ((*lines)[3].key, std::nullopt);
  // Empty input yields no lines at all.
  EXPECT_EQ(OptionIniClamp::Parse("")->size(), 0u);
}

TEST(OptionIniClampTest, NumberGrammars) {
  EXPECT_EQ(OptionIniClamp::ParseInt("+3"), 3);
  // The lowest 32-bit integer is accepted, while its positive counterpart, 2147483648, is refused.
  EXPECT_EQ(OptionIniClamp::ParseInt("-2147483648"), -2147483648LL);
  for (const char* bad : {"", "+", "-", "+-1", "1.0", " 1", "2147483648", "0x1"}) {
    EXPECT_EQ(OptionIniClamp::ParseInt(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(OptionIniClamp::ParseNumber("-0.5"), -0.5);
  EXPECT_EQ(OptionIniClamp::ParseNumber("+12"), 12);
  for (const char* bad : {"", ".5", "5.", "1e3", "1,5", "NaN", "Infinity", "--1",
                          "1 000"}) {
    EXPECT_EQ(OptionIniClamp::ParseNumber(bad), std::nullopt) << bad;
  }
  // 400 nines overflow a double and are refused.
  EXPECT_EQ(OptionIniClamp::ParseNumber(std::string(400, '9')), std::nullopt);
}

TEST(RetailOptionIniTest, KeepsEveryRuleAndIsUnchanged) {
  const std::string retail = RetailOptionIni::Bytes();
  // The exact size and line count pin down the bundled content.
  ASSERT_EQ(retail.size(), 1262u);
  EXPECT_TRUE(retail.starts_with("[Video]\r\nGamePlayViewportX=1280\r\n"));
  EXPECT_TRUE(retail.ends_with("[FirstRun]\r\nFirstRun=2\r\n\r\n"));
  std::string reason = "unset";
  EXPECT_TRUE(OptionIniClamp::IsLegal(retail, &reason));
  EXPECT_EQ(reason, "");
  EXPECT_EQ(OptionIniClamp::Clamp(retail).outcome, OptionIniOutcome::Unchanged);
  EXPECT_EQ(OptionIniClamp::Parse(retail)->size(), 71u);
}

}  // namespace
}  // namespace kova::updater
