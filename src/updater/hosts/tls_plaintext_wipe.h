// Has the TLS library under libcurl wipe what it decrypted for a request once libcurl has taken
// it. Only OpenSSL keeps such a copy of its own (the last record, in its read buffer, freed
// unwiped); Windows' own TLS decrypts into blocks that libcurl allocates, which the launcher's
// libcurl allocator wipes.
#pragma once

namespace kova::updater::detail {

// Whether libcurl runs its TLS on OpenSSL.
bool TlsBackendIsOpenSsl();

// Sets `easy` (a CURL*) up so that OpenSSL wipes each record it decrypted once it has handed it
// over, and its buffers when the connection is released; nothing with another backend. Throws
// InvalidOperationException when libcurl runs on OpenSSL and this cannot be set up.
void WipeTlsPlaintext(void* easy);

}  // namespace kova::updater::detail
