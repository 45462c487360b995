/*
 * On Windows, registration rights depend on whether the process is elevated.
 */
#include "base/process_info.h"
#include "tpm/tpm_registration.h"

namespace kova::tpm {

bool HasRegistrationRights() { return process::IsElevated(); }

}  // namespace kova::tpm
