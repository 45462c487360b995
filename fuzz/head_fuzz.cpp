// Heads: parsing, freshness and the notes rules either refuse or succeed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/documents/head.h"
#include "updater/documents/updater_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const kova::updater::Head head = kova::updater::KovaHead::Parse(bytes);
    kova::updater::KovaHead::CheckFresh(head, head.Issued(), head.Issued());
  } catch (const kova::updater::RefusedException&) {
  }
  // Raw text straight into the notes rules (the parser only hands them decoded strings).
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  try {
    kova::updater::KovaHead::NotesProblem(std::u16string_view(units));
  } catch (const kova::updater::RefusedException&) {
  }
  return 0;
}
