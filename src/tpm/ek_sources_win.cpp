/*
 * Windows sources for the EK certificate and its chain. ReadEkCertBlobs returns the data of every
 * value under the registry store key and under each of its direct subkeys, whatever that data
 * holds. ReadProviderEkCertificate asks the platform crypto provider for two certificate
 * properties in turn and keeps the first non-empty one. PlatformChain hands the EK certificate to
 * the system chain builder and returns the certificates it places above it.
 */
#include <windows.h>
// After windows.h.
#include <ncrypt.h>
#include <wincrypt.h>

#include "tpm/ek_certificate.h"
#include "tpm/tpm_errors.h"

namespace kova::tpm::ek_sources {
namespace {

constexpr const wchar_t* kStoreKey =
    L"SYSTEM\\CurrentControlSet\\Services\\TPM\\WMI\\Endorsement\\EKCertStore\\Certificates";
constexpr const wchar_t* kProvider = L"Microsoft Platform Crypto Provider";

// Owns one opened registry key and closes it on destruction. get() is null when opening failed, so
// callers test it before use.
class RegKey {
 public:
  RegKey(HKEY parent, const wchar_t* name) {
    if (RegOpenKeyExW(parent, name, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

struct KeyInfo {
  DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_value_name = 0, longest_data = 0;
};

bool QueryInfo(HKEY key, KeyInfo& info) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &info.subkeys, &info.longest_subkey,
                          nullptr, &info.values, &info.longest_value_name, &info.longest_data,
                          nullptr, nullptr) == ERROR_SUCCESS;
}

// Appends the data of each value, of any type, as one blob. Both buffers are sized once, from the
// key's longest name and longest data.
void AddValues(HKEY key, const KeyInfo& info, std::vector<Bytes>& blobs) {
  // The extra slot holds the terminator that the enumeration writes after the name.
  std::wstring name(info.longest_value_name + 1, L'\0');
  Bytes data(info.longest_data);
  for (DWORD i = 0; i < info.values; ++i) {
    // Both lengths are in-out. They are reset to the full buffer on each pass because the call
    // leaves the written length in them.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_length = static_cast<DWORD>(data.size());
    LSTATUS status = RegEnumValueW(key, i, name.data(), &name_length, nullptr, nullptr, data.data(),
                                   &data_length);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // A value that fails to read or holds no data is skipped, and enumeration goes on.
    if (status != ERROR_SUCCESS || data_length == 0) continue;
    blobs.emplace_back(data.begin(), data.begin() + data_length);
  }
}

}  // namespace

std::vector<Bytes> ReadEkCertBlobs(ITpmDevice&) {
  std::vector<Bytes> blobs;
  RegKey store(HKEY_LOCAL_MACHINE, kStoreKey);
  KeyInfo info;
  if (store.get() == nullptr || !QueryInfo(store.get(), info)) return blobs;
  AddValues(store.get(), info, blobs);
  // Only one level of subkeys is read; deeper keys are never visited.
  std::wstring name(info.longest_subkey + 1, L'\0');
  for (DWORD i = 0; i < info.subkeys; ++i) {
    DWORD name_length = static_cast<DWORD>(name.size());
    LSTATUS status = RegEnumKeyExW(store.get(), i, name.data(), &name_length, nullptr, nullptr,
                                   nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    RegKey subkey(store.get(), name.c_str());
    KeyInfo sub_info;
    if (subkey.get() != nullptr && QueryInfo(subkey.get(), sub_info)) {
      AddValues(subkey.get(), sub_info, blobs);
    }
  }
  return blobs;
}

std::optional<Bytes> ReadProviderEkCertificate() {
  NCRYPT_PROV_HANDLE provider = 0;
  SECURITY_STATUS status = NCryptOpenStorageProvider(&provider, kProvider, 0);
  if (status != ERROR_SUCCESS) {
    throw TpmCommandException("could not open the Platform Crypto Provider",
                              static_cast<std::uint32_t>(status));
  }
  std::optional<Bytes> found;
  // PCP_EKNVCERT is tried first. PCP_EKCERT is tried only when the first is missing, empty or
  // unreadable.
  for (const wchar_t* property : {L"PCP_EKNVCERT", L"PCP_EKCERT"}) {
    DWORD size = 0;
    // This first call passes no buffer and only learns the size.
    if (NCryptGetProperty(provider, property, nullptr, 0, &size, 0) != ERROR_SUCCESS || size == 0) {
      continue;
    }
    Bytes data(size);
    if (NCryptGetProperty(provider, property, data.data(), size, &size, 0) != ERROR_SUCCESS ||
        size == 0) {
      continue;
    }
    // The second call may report fewer bytes than the first, so the blob is cut to that length.
    data.resize(std::min<std::size_t>(size, data.size()));
    found = std::move(data);
    break;
  }
  NCryptFreeObject(provider);
  return found;
}

std::vector<Bytes> PlatformChain(ByteSpan ek_cert, bool download) {
  std::vector<Bytes> chain;
  PCCERT_CONTEXT cert = CertCreateCertificateContext(
      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, ek_cert.data(), static_cast<DWORD>(ek_cert.size()));
  if (cert == nullptr) return chain;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  // Without `download`, the builder may use only URLs already in its cache, so nothing is fetched.
  DWORD flags = download ? 0 : CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
  PCCERT_CHAIN_CONTEXT context = nullptr;
  if (CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, flags, nullptr, &context) &&
      context != nullptr && context->cChain > 0) {
    // Every verification error is ignored: whatever the builder found counts.
    const CERT_SIMPLE_CHAIN* simple = context->rgpChain[0];
    // Element 0 of the first simple chain is the EK certificate itself, so copying starts at 1.
    // Any other simple chains are ignored.
    for (DWORD i = 1; i < simple->cElement; ++i) {
      const CERT_CONTEXT* element = simple->rgpElement[i]->pCertContext;
      chain.emplace_back(element->pbCertEncoded, element->pbCertEncoded + element->cbCertEncoded);
    }
  }
  if (context != nullptr) CertFreeCertificateChain(context);
  CertFreeCertificateContext(cert);
  return chain;
}

}  // namespace kova::tpm::ek_sources
