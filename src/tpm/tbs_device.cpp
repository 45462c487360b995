/*
 * Formats the time-limit message used by both platform devices: whole seconds as "120 s", and
 * anything else in milliseconds, such as "200 ms".
 */
#include "tpm/tbs_device.h"

namespace kova::tpm {

std::string TbsDevice::NoAnswerWithin(std::chrono::milliseconds limit) {
  const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                       : std::to_string(limit.count()) + " ms";
  return "the TPM did not answer within " + within;
}

}  // namespace kova::tpm
