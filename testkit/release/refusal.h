// Table tests of parsers: the refusal's exact message, or "accepted" when nothing was thrown.
#pragma once

#include <string>
#include <utility>

#include "updater/documents/updater_errors.h"

namespace kova::testkit {

template <class Fn>
std::string RefusalOf(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const updater::RefusedException& e) {
    return e.Message();
  }
  return "accepted";
}

}  // namespace kova::testkit
