/*
 * Maps each PutResult to its name; a value outside the enum gets "Stored".
 */
#include "base/latest_slot.h"

namespace kova {

std::string_view NameOf(PutResult result) {
  switch (result) {
    case PutResult::kStored:
      return "Stored";
    case PutResult::kReplaced:
      return "Replaced";
    case PutResult::kClosed:
      return "Closed";
  }
  return "Stored";
}

}  // namespace kova
