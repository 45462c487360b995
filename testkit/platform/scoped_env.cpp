/*
 * Reads the old value before setting the new one; the destructor writes it back, or removes the
 * variable if it was unset.
 */
#include "testkit/platform/scoped_env.h"

#include <utility>

namespace kova::testkit {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(GetEnv(name_)) {
  SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, old_); }

}  // namespace kova::testkit
