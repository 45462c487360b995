#include "base/text.h"
#include "texts/texts.h"

namespace kova::texts {
namespace {

// The language subtag of a culture name in either the Windows ("pt-BR") or the POSIX
// ("pt_BR.UTF-8@euro") form, lower-cased. The invariant culture ("") has none.
std::string LanguageOf(std::string_view culture_name) {
  std::size_t end = culture_name.find_first_of("-_.@");
  return text::AsciiLower(culture_name.substr(0, end));
}

}  // namespace

const Texts& Texts::FromCulture(std::string_view culture_name) {
  const Texts* texts = ForCode(LanguageOf(culture_name));
  return texts != nullptr ? *texts : English();
}

}  // namespace kova::texts
