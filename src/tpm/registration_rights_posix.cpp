/*
 * Every POSIX build reports registration rights without any check.
 */
#include "tpm/tpm_registration.h"

namespace kova::tpm {

bool HasRegistrationRights() { return true; }

}  // namespace kova::tpm
