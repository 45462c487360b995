/*
 * Supplies the built-in default options file as bytes, handing them out only while the compiled-in
 * text still matches a recorded length and SHA-256. The check runs on every call to Bytes, so any
 * edit of the text surfaces as InvalidOperationException at first use instead of as a quietly
 * different file.
 */
#include "updater/client/retail_option_ini.h"

#include <string_view>

#include "base/crypto/crypto.h"
#include "base/errors.h"

namespace kova::updater {
namespace {

// The CRLF endings and the trailing blank line belong to the bytes that are counted and hashed;
// changing the line endings alters both and makes Bytes throw.
constexpr std::string_view kRetail =
    "[Video]\r\n"
    "GamePlayViewportX=1280\r\n"
    "GamePlayViewportY=757\r\n"
    "StartupFullScreen=False\r\n"
    "UseTrilinear=True\r\n"
    "TextureDetail=0\r\n"
    "ModelDetail=0\r\n"
    "SkipAnim=0\r\n"
    "PawnClippingRange=0\r\n"
    "TerrainClippingRange=0\r\n"
    "Gamma=0.800000\r\n"
    "PostProc=0\r\n"
    "RenderDeco=True\r\n"
    "PawnShadow=True\r\n"
    "RenderActorLimited=6\r\n"
    "AntiAliasing=0\r\n"
    "WeatherEffect=0\r\n"
    "GPUAnimation=False\r\n"
    "IsKeepMinFrameRate=False\r\n"
    "UseColorCursor=True\r\n"
    "ColorBits=32\r\n"
    "RefreshRate=60\r\n"
    "\r\n"
    "[Game]\r\n"
    "HideDropItem=False\r\n"
    "ScreenShotQuality=1\r\n"
    "IsNative=True\r\n"
    "MyName=True\r\n"
    "NPCName=True\r\n"
    "PledgeMemberName=True\r\n"
    "PartyMemberName=True\r\n"
    "OtherPCName=True\r\n"
    "GroupName=True\r\n"
    "TransparencyMode=True\r\n"
    "ArrowMode=True\r\n"
    "AutoTrackingPawn=True\r\n"
    "EnterChatting=True\r\n"
    "OldChatting=True\r\n"
    "ShowZoneTitle=True\r\n"
    "ShowGameTipMsg=False\r\n"
    "IsRejectingDuel=False\r\n"
    "PartyLooting=1\r\n"
    "SystemMsgWnd=False\r\n"
    "SystemMsgWndDamage=False\r\n"
    "SystemMsgWndExpendableItem=False\r\n"
    "IsLockShortcutWnd=False\r\n"
    "Is1ExpandShortcutWnd=False\r\n"
    "Is2ExpandShortcutWnd=False\r\n"
    "IsShortcutWndVertical=False\r\n"
    "\r\n"
    "[Audio]\r\n"
    "SoundVolume=0.400000\r\n"
    "MusicVolume=0.400000\r\n"
    "WavVoiceVolume=0.400000\r\n"
    "OggVoiceVolume=0.400000\r\n"
    "AudioMuteOn=False\r\n"
    "\r\n"
    "[L2WaterEffect]\r\n"
    "EffectType=1\r\n"
    "IsUseEffect=True\r\n"
    "\r\n"
    "[ClippingRange]\r\n"
    "Terrain=8.000000\r\n"
    "Actor=6.000000\r\n"
    "StaticMesh=4.000000\r\n"
    "StaticMeshLod=6.000000\r\n"
    "Pawn=3.000000\r\n"
    "\r\n"
    "[FirstRun]\r\n"
    "FirstRun=2\r\n"
    "\r\n";

// Taken from the retail file, not from the text above, so that an edit of either shows.
constexpr std::size_t kRetailLength = 1262;
// Compared as text with Sha256Hex's output, so its letter case must match what that function
// produces.
constexpr std::string_view kRetailSha256 =
    "e232ad06c90d20ea959e1242a3b3ddda10aeaffe699f72af3c900c16ac371dc3";

}  // namespace

// The digest is computed before the check so that the error can report the actual size and hash,
// which tells a changed text apart from a changed constant.
std::string RetailOptionIni::Bytes() {
  const std::string sha256 = Sha256Hex(kRetail);
  if (kRetail.size() != kRetailLength || sha256 != kRetailSha256) {
    throw InvalidOperationException("the compiled-in Option.ini is not the retail one (" +
                                    std::to_string(kRetail.size()) + " bytes, sha256 " + sha256 +
                                    ")");
  }
  // Each call returns its own string.
  return std::string(kRetail);
}

}  // namespace kova::updater
