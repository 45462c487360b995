// The seven records; each is defined in its own file.
#pragma once

#include "texts/texts.h"

namespace kova::texts {

extern const Texts kEnglish;
extern const Texts kGreek;
extern const Texts kSpanish;
extern const Texts kRussian;
extern const Texts kUkrainian;
extern const Texts kPortuguese;
extern const Texts kPolish;

}  // namespace kova::texts
