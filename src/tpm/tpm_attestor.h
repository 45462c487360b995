// The device half of the TPM library: the endorsement key, the attestation key created and
// certified under it, credential activation, the persistent AK and quotes with it. Every command
// is marshalled here and goes through an ITpmDevice.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/secret_bytes.h"
#include "tpm/gate_client.h"
#include "tpm/tbs_device.h"
#include "tpm/tpm_codec.h"

namespace kova::tpm {

// The TCG EK Credential Profile's default RSA-2048 EK template (TPMT_PUBLIC).
Bytes EkTemplate();

class WindowsTpmAttestor : public ITpmAttestor {
 public:
  // Opens the PC's TPM; `download_chain` lets the chain builder fetch missing issuers.
  static std::unique_ptr<WindowsTpmAttestor> Open(bool download_chain);
  // The same over a given device, which the attestor then owns.
  static std::unique_ptr<WindowsTpmAttestor> Open(std::unique_ptr<ITpmDevice> device,
                                                  bool download_chain);
  ~WindowsTpmAttestor() override;

  Bytes EkCert() const override { return ek_cert_; }
  std::vector<Bytes> EkChain() const override { return ek_chain_; }
  AttestationParameters CreateAttestationKey() override;
  SecretBytes ActivateCredential(ByteSpan credential, ByteSpan secret) override;
  void PersistAttestationKey(std::uint32_t persistent_handle);
  // Flushes the transient keys quietly and closes the device; later calls do nothing.
  void Dispose() noexcept;

  const Bytes& EkModulus() const { return ek_modulus_; }

 private:
  explicit WindowsTpmAttestor(std::unique_ptr<ITpmDevice> device) : device_(std::move(device)) {}
  void ThrowIfDisposed() const;
  // Starts a policy session satisfied by the endorsement hierarchy's empty password.
  std::uint32_t StartEkPolicySession();

  std::unique_ptr<ITpmDevice> device_;
  Bytes ek_cert_;
  std::vector<Bytes> ek_chain_;
  Bytes ek_modulus_;
  Bytes ak_public_;
  std::uint32_t ek_handle_ = 0;
  std::uint32_t ak_handle_ = 0;
  bool disposed_ = false;
};

enum class AkSlot { kEmpty = 0, kOurs = 1, kTaken = 2 };

struct QuoteResult {
  Bytes quote;      // TPMS_ATTEST
  Bytes signature;  // TPMT_SIGNATURE
};

class PersistentAk {
 public:
  static std::unique_ptr<PersistentAk> Open(std::uint32_t handle);
  static std::unique_ptr<PersistentAk> Open(std::unique_ptr<ITpmDevice> device,
                                            std::uint32_t handle);
  ~PersistentAk() { Dispose(); }

  AkSlot Slot() const { return slot_; }
  // InvalidOperationException unless the slot is ours.
  const Bytes& Public() const;
  QuoteResult Quote(ByteSpan qualifying_data);
  void Dispose() noexcept;

 private:
  PersistentAk(std::unique_ptr<ITpmDevice> device, std::uint32_t handle)
      : device_(std::move(device)), handle_(handle) {}

  std::unique_ptr<ITpmDevice> device_;
  std::uint32_t handle_;
  AkSlot slot_ = AkSlot::kEmpty;
  Bytes public_;
  bool disposed_ = false;
};

// What TPM2_ReadPublic finds at a persistent handle; with kOurs, `public_area` gets the key.
AkSlot ReadSlot(ITpmDevice& device, std::uint32_t handle, Bytes* public_area);

// TPM2_FlushContext, every failure ignored; 0 is skipped.
void FlushQuietly(ITpmDevice& device, std::uint32_t handle) noexcept;

}  // namespace kova::tpm
