/*
 * Opens the TPM endorsement key and manages the attestation key (AK) created under it. Open
 * creates the EK from EkTemplate, keeps its handle and modulus, then picks the EK certificate and
 * builds its chain. CreateAttestationKey, ActivateCredential and PersistAttestationKey all act on
 * the transient ek_handle_ and ak_handle_ in that order, and each EK-authorized command runs in a
 * policy session of its own that is flushed when the command is done. PersistentAk reads one
 * persistent handle once when it is opened and quotes with the key found there. Dispose flushes
 * the transient handles before the device is released.
 */
#include "tpm/tpm_attestor.h"

#include "tpm/ak_shape.h"
#include "tpm/ek_certificate.h"
#include "tpm/tpm_command.h"
#include "tpm/tpm_constants.h"
#include "tpm/tpm_errors.h"
#include "tpm/tpm_public.h"

namespace kova::tpm {
namespace {

constexpr std::uint16_t TPM_ALG_AES = 0x0006;
constexpr std::uint16_t TPM_ALG_CFB = 0x0043;
constexpr std::uint8_t TPM_SE_POLICY = 0x01;
// Used by PersistAttestationKey to ask GetCapability for this one property.
constexpr std::uint32_t TPM_CAP_TPM_PROPERTIES = 6;
constexpr std::uint32_t TPM_PT_PERMANENT = 0x200;
// The inclusive bounds that PersistAttestationKey accepts: 0x817FFFFF passes and 0x81800000 is
// rejected.
constexpr std::uint32_t kFirstPersistent = 0x81000000;
constexpr std::uint32_t kLastOwnerPersistent = 0x817FFFFF;

// PolicySecret(TPM_RH_ENDORSEMENT) with SHA-256: the EK's policy in the default template.
constexpr std::uint8_t kEkPolicy[32] = {
    0x83, 0x71, 0x97, 0x67, 0x44, 0x84, 0xB3, 0xF8, 0x1A, 0x90, 0xCC, 0x8D, 0x46, 0xA5, 0xD7, 0x24,
    0xFD, 0x52, 0xD7, 0x6E, 0x06, 0x52, 0x0B, 0x64, 0xF2, 0xA1, 0xDA, 0x1B, 0x33, 0x14, 0x69, 0xAA};

// Empty userAuth and empty data.
constexpr std::uint8_t kEmptySensitive[] = {0x00, 0x04, 0, 0, 0, 0};

// Flushes a session when the command it served is done, whatever happened.
class SessionGuard {
 public:
  // Flushing a handle of 0 does nothing, and copying is deleted so that each session is flushed
  // exactly once.
  SessionGuard(ITpmDevice& device, std::uint32_t handle) : device_(device), handle_(handle) {}
  ~SessionGuard() { FlushQuietly(device_, handle_); }
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;

 private:
  ITpmDevice& device_;
  std::uint32_t handle_;
};

}  // namespace

// Builds a TPMT_PUBLIC in this order: type, nameAlg, object attributes and the sized policy, then
// AES-128 in CFB mode as the symmetric part, a null scheme, 2048 key bits and exponent 0 (the
// TPM's default).
Bytes EkTemplate() {
  TpmWriter w(320);
  w.U16(TPM_ALG_RSA).U16(TPM_ALG_SHA256).U32(0x000300B2).Sized(kEkPolicy);
  w.U16(TPM_ALG_AES).U16(128).U16(TPM_ALG_CFB);
  w.U16(TPM_ALG_NULL).U16(2048).U32(0);
  // The unique field is 256 zero bytes, which is the byte length of a 2048-bit modulus (2048 / 8).
  w.Sized(Bytes(256, 0));
  return w.ToBytes();
}

void FlushQuietly(ITpmDevice& device, std::uint32_t handle) noexcept {
  // A handle of 0 means none is held, so callers can pass fields that were never set.
  if (handle == 0) return;
  try {
    // Any exception from Execute or from marshalling is swallowed, which keeps the function
    // noexcept for use in destructors and in Dispose.
    Execute(device, {TPM_CC_FlushContext, {}, {}, TpmWriter().U32(handle).ToBytes()});
  } catch (...) {
    // Nothing more can be done about a handle that will not go.
  }
}

AkSlot ReadSlot(ITpmDevice& device, std::uint32_t handle, Bytes* public_area) {
  TpmCommand read{TPM_CC_ReadPublic, {handle}, {}, {}};
  // The raw command goes through SubmitCommand instead of Execute, so a handle error can be read
  // from the response code as an empty slot before anything parses the answer.
  Bytes answer = SubmitCommand(device, read.Marshal());
  if (IsHandleError(ResponseCodeOf(answer))) return AkSlot::kEmpty;
  // Any answer that is not a handle error is parsed here; its first sized field is the outPublic
  // area.
  TpmAnswer parsed = ReadAnswer(answer, 0, false);
  TpmReader reader(parsed.parameters);
  ByteSpan out_public = reader.ReadSized();
  // A key that is present but does not match AkShape belongs to someone else, and public_area is
  // then left untouched.
  if (!AkShape::Matches(out_public)) return AkSlot::kTaken;
  if (public_area != nullptr) *public_area = ToBytes(out_public);
  return AkSlot::kOurs;
}

std::unique_ptr<WindowsTpmAttestor> WindowsTpmAttestor::Open(bool download_chain) {
  return Open(TbsDevice::Open(), download_chain);
}

std::unique_ptr<WindowsTpmAttestor> WindowsTpmAttestor::Open(std::unique_ptr<ITpmDevice> device,
                                                             bool download_chain) {
  // Owned from here on, so that a failure below flushes what was made and closes the device.
  std::unique_ptr<WindowsTpmAttestor> attestor(new WindowsTpmAttestor(std::move(device)));
  ITpmDevice& tpm = *attestor->device_;
  TpmWriter parameters(400);
  // The parameters are the empty sensitive part, the sized EK template, an empty outsideInfo and a
  // PCR selection count of 0.
  parameters.Bytes(kEmptySensitive).Sized(EkTemplate()).U16(0).U32(0);
  TpmCommand create{
      TPM_CC_CreatePrimary, {TPM_RH_ENDORSEMENT}, {TPM_RS_PW}, parameters.ToBytes(), 1};
  TpmAnswer answer = Execute(tpm, create);
  // Stored before the parsing below, so a later failure still lets the owning attestor flush the
  // EK.
  attestor->ek_handle_ = answer.handles[0];
  try {
    TpmReader reader(answer.parameters);
    attestor->ek_modulus_ = Tpm2Public::Parse(reader.ReadSized()).modulus;
  } catch (const TpmFormatException&) {
    // A public area that cannot be parsed leaves the modulus empty, and certificate picking still
    // runs with that empty value.
    attestor->ek_modulus_.clear();
  }

  std::optional<Bytes> ek_cert =
      EkCertificate::PickEkCertificate(attestor->ek_modulus_, ek_sources::ReadEkCertBlobs(tpm),
                                       [] { return ek_sources::ReadProviderEkCertificate(); });
  // With no certificate, both ek_cert_ and ek_chain_ stay empty.
  if (ek_cert) {
    attestor->ek_cert_ = std::move(*ek_cert);
    attestor->ek_chain_ = EkCertificate::BuildEkChain(attestor->ek_cert_, tpm, download_chain);
  }
  return attestor;
}

WindowsTpmAttestor::~WindowsTpmAttestor() { Dispose(); }

void WindowsTpmAttestor::Dispose() noexcept {
  // Calling it a second time returns here, so handles are never flushed twice.
  if (disposed_) return;
  disposed_ = true;
  // The AK is flushed before the EK, and both are flushed while device_ is still set, because
  // flushing needs the device.
  FlushQuietly(*device_, ak_handle_);
  FlushQuietly(*device_, ek_handle_);
  ak_handle_ = ek_handle_ = 0;
  device_.reset();
}

void WindowsTpmAttestor::ThrowIfDisposed() const {
  if (disposed_) throw ObjectDisposedException("WindowsTpmAttestor");
}

std::uint32_t WindowsTpmAttestor::StartEkPolicySession() {
  TpmWriter start(64);
  // The parameters are a 32-byte zero nonceCaller, an empty encryptedSalt, the policy session
  // type, a null symmetric algorithm and SHA-256 as authHash. With tpmKey and bind both
  // TPM_RH_NULL, the session is unsalted and unbound.
  start.Sized(Bytes(32, 0)).U16(0).Byte(TPM_SE_POLICY).U16(TPM_ALG_NULL).U16(TPM_ALG_SHA256);
  TpmAnswer started = Execute(
      *device_, {TPM_CC_StartAuthSession, {TPM_RH_NULL, TPM_RH_NULL}, {}, start.ToBytes(), 1});
  std::uint32_t session = started.handles[0];
  try {
    // PolicySecret runs with an empty nonceTPM, cpHashA and policyRef and an expiration of 0. The
    // endorsement hierarchy is authorized with an empty password session.
    Execute(*device_, {TPM_CC_PolicySecret,
                       {TPM_RH_ENDORSEMENT, session},
                       {TPM_RS_PW},
                       TpmWriter().U16(0).U16(0).U16(0).U32(0).ToBytes()});
  } catch (...) {
    // On failure the new session is flushed before rethrowing; on success the caller owns it and
    // must flush it.
    FlushQuietly(*device_, session);
    throw;
  }
  return session;
}

AttestationParameters WindowsTpmAttestor::CreateAttestationKey() {
  ThrowIfDisposed();
  TpmAnswer created;
  {
    std::uint32_t session = StartEkPolicySession();
    SessionGuard flush(*device_, session);
    TpmWriter parameters(64);
    parameters.Bytes(kEmptySensitive).Sized(AkShape::Template()).U16(0).U32(0);
    // Create under the EK returns outPrivate, outPublic, creationData, creationHash and the
    // creation ticket, read in that order below.
    created = Execute(*device_, {TPM_CC_Create, {ek_handle_}, {session}, parameters.ToBytes()});
  }
  TpmReader reader(created.parameters);
  Bytes out_private = ToBytes(reader.ReadSized());
  Bytes out_public = ToBytes(reader.ReadSized());
  Bytes creation_data = ToBytes(reader.ReadSized());
  Bytes creation_hash = ToBytes(reader.ReadSized());
  TpmWriter ticket(64);
  // The ticket's tag, hierarchy and digest are marshalled again as one blob so it can be appended
  // to the CertifyCreation parameters.
  ticket.U16(reader.ReadU16()).U32(reader.ReadU32()).Sized(reader.ReadSized());

  {
    std::uint32_t session = StartEkPolicySession();
    SessionGuard flush(*device_, session);
    // The extra 4 bytes cover the two 2-byte size prefixes that Sized adds.
    TpmWriter parameters(out_private.size() + out_public.size() + 4);
    parameters.Sized(out_private).Sized(out_public);
    TpmAnswer loaded =
        Execute(*device_, {TPM_CC_Load, {ek_handle_}, {session}, parameters.ToBytes(), 1});
    // The earlier AK is flushed only after the new one has loaded, so a failed Load leaves the
    // previous ak_handle_ usable.
    FlushQuietly(*device_, ak_handle_);  // an AK of an earlier call in this run
    ak_handle_ = loaded.handles[0];
  }

  // Checked only after loading; the stored ak_public_ is the exact bytes that were checked.
  Tpm2Public::RequireCanonical(out_public);
  ak_public_ = out_public;

  TpmWriter certify(128);
  // The parameters are an empty qualifyingData, the creationHash, a null inScheme (the key's own
  // scheme) and the ticket. Both handles are the AK, so it signs the record of its own creation
  // with an empty password.
  certify.U16(0).Sized(creation_hash).U16(TPM_ALG_NULL).Bytes(ticket.ToBytes());
  TpmAnswer certified = Execute(
      *device_, {TPM_CC_CertifyCreation, {ak_handle_, ak_handle_}, {TPM_RS_PW}, certify.ToBytes()});
  TpmReader certified_reader(certified.parameters);
  Bytes certify_info = ToBytes(certified_reader.ReadSized());
  Bytes signature = ReadSignature(certified_reader);
  return {ak_public_, creation_data, certify_info, signature};
}

SecretBytes WindowsTpmAttestor::ActivateCredential(ByteSpan credential, ByteSpan secret) {
  ThrowIfDisposed();
  if (ak_handle_ == 0) {
    throw InvalidOperationException("create the AK before activating a credential");
  }
  std::uint32_t session = StartEkPolicySession();
  SessionGuard flush(*device_, session);
  TpmWriter parameters(credential.size() + secret.size());
  // Credential and secret are written without size prefixes, so the caller must pass them already
  // in sized (TPM2B) form.
  parameters.Bytes(credential).Bytes(secret);
  TpmCommand activate{TPM_CC_ActivateCredential,
                      {ak_handle_, ek_handle_},
                      {TPM_RS_PW, session},
                      parameters.ToBytes()};
  // The answer carries the released secret: every copy of it is wiped.
  Bytes raw = SubmitCommand(*device_, activate.Marshal());
  SecretBytes answer(raw);
  SecureWipe(raw.data(), raw.size());
  TpmAnswer parsed = ReadAnswer(answer.span(), 0, true);
  SecretBytes parameters_held(parsed.parameters);
  SecureWipe(parsed.parameters.data(), parsed.parameters.size());
  TpmReader reader(parameters_held.span());
  // The released value is the first sized field of the parameters, copied straight into
  // SecretBytes.
  return SecretBytes(reader.ReadSized());
}

void WindowsTpmAttestor::PersistAttestationKey(std::uint32_t persistent_handle) {
  ThrowIfDisposed();
  // The range is checked before the AK, so an out-of-range handle fails with
  // ArgumentOutOfRangeException even when no AK exists yet.
  if (persistent_handle < kFirstPersistent || persistent_handle > kLastOwnerPersistent) {
    throw ArgumentOutOfRangeException("persistentHandle: not an owner-hierarchy persistent handle");
  }
  if (ak_handle_ == 0) {
    throw InvalidOperationException("create the AK before making it persistent");
  }

  TpmAnswer capability = Execute(
      *device_, {TPM_CC_GetCapability,
                 {},
                 {},
                 TpmWriter().U32(TPM_CAP_TPM_PROPERTIES).U32(TPM_PT_PERMANENT).U32(1).ToBytes()});
  TpmReader reader(capability.parameters);
  reader.ReadByte();  // moreData
  if (reader.ReadU32() != TPM_CAP_TPM_PROPERTIES) {
    throw TpmCommandException("the TPM answered another capability", TPM_CAP_TPM_PROPERTIES);
  }
  std::uint32_t count = reader.ReadU32();
  std::optional<std::uint32_t> permanent;
  // Stops at the first entry whose property matches; any other properties the TPM lists are read
  // and skipped.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t property = reader.ReadU32();
    std::uint32_t value = reader.ReadU32();
    if (property == TPM_PT_PERMANENT) {
      permanent = value;
      break;
    }
  }
  if (!permanent) throw TpmCommandException("the TPM did not report TPM_PT_PERMANENT", 0x200);
  // Bit 0 set means an owner password is in place, and this is checked before the slot is read,
  // because the EvictControl calls below authorize the owner with an empty password.
  if (*permanent & 1) throw TpmOwnerAuthSetException();

  switch (ReadSlot(*device_, persistent_handle, nullptr)) {
    case AkSlot::kOurs:
      // Our earlier persistent AK is evicted first, since EvictControl on a persistent handle
      // removes it and frees the slot.
      Execute(*device_, {TPM_CC_EvictControl,
                         {TPM_RH_OWNER, persistent_handle},
                         {TPM_RS_PW},
                         TpmWriter().U32(persistent_handle).ToBytes()});
      break;
    case AkSlot::kTaken:
      throw TpmSlotTakenException(persistent_handle);
    case AkSlot::kEmpty:
      break;
  }
  // Copies the transient AK to the persistent handle. ak_handle_ stays transient and is still
  // flushed by Dispose.
  Execute(*device_, {TPM_CC_EvictControl,
                     {TPM_RH_OWNER, ak_handle_},
                     {TPM_RS_PW},
                     TpmWriter().U32(persistent_handle).ToBytes()});
}

std::unique_ptr<PersistentAk> PersistentAk::Open(std::uint32_t handle) {
  return Open(TbsDevice::Open(), handle);
}

std::unique_ptr<PersistentAk> PersistentAk::Open(std::unique_ptr<ITpmDevice> device,
                                                 std::uint32_t handle) {
  std::unique_ptr<PersistentAk> ak(new PersistentAk(std::move(device), handle));
  // The slot is read only here. Slot, Public and Quote rely on this one reading, not on what the
  // TPM holds at the time they are called.
  ak->slot_ = ReadSlot(*ak->device_, handle, &ak->public_);
  return ak;
}

const Bytes& PersistentAk::Public() const {
  if (slot_ != AkSlot::kOurs) throw InvalidOperationException("the handle holds no AK of ours");
  return public_;
}

QuoteResult PersistentAk::Quote(ByteSpan qualifying_data) {
  if (disposed_) throw ObjectDisposedException("PersistentAk");
  if (slot_ != AkSlot::kOurs) throw InvalidOperationException("the handle holds no AK of ours");
  TpmWriter parameters(qualifying_data.size() + 16);
  // The parameters are the sized qualifying data, a null inScheme and a PCR selection count of 0.
  parameters.Sized(qualifying_data).U16(TPM_ALG_NULL).U32(0);
  TpmAnswer answer =
      Execute(*device_, {TPM_CC_Quote, {handle_}, {TPM_RS_PW}, parameters.ToBytes()});
  TpmReader reader(answer.parameters);
  QuoteResult result;
  result.quote = ToBytes(reader.ReadSized());
  result.signature = ReadSignature(reader);
  return result;
}

void PersistentAk::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  // No flush happens here: the handle is persistent and stays in the TPM.
  device_.reset();
}

}  // namespace kova::tpm
