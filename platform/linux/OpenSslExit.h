// A network thread that uses OpenSSL must stop before OpenSSL's own clean-up
// at exit: that handler frees OpenSSL's global state (its providers,
// stores, thread-state keys) under any thread still inside a handshake,
// and a thread ending after it leaves its error queue and random
// generators behind, no longer reachable. Exit handlers run in the reverse
// order of their registration, so a stop registered after OpenSSL's runs
// first; OpenSSL registers its handler at its first initialisation that asks
// for anything beyond the base, which is not always the first use (libssl,
// libcurl or the host's loading on first use may come later).
#pragma once

// Makes sure OpenSSL's exit handler is registered (initialising libcrypto,
// loading it first in the host), then registers `stop` to run before it.
// For owners of threads that are meant to run until the process ends.
void stopBeforeOpenSslCleanup(void (*stop)());
