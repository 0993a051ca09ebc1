// stopBeforeOpenSslCleanup (see the header).
#include "platform/linux/OpenSslExit.h"

#include <openssl/crypto.h>

#include <cstdlib>

void stopBeforeOpenSslCleanup(void (*stop)())
{
    // Options 0 would return at once and register nothing; these two are
    // what libssl asks for anyway at its own initialisation.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    std::atexit(stop);
}
