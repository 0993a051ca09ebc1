// OpenSSL's libssl and libcrypto, loaded on first use (see
// FirstUseLibrary.h): WebSocket over TLS (Boost.Asio), certificates handed
// to libcurl, the WebSocket handshake's key and its check, and the MD5
// check of hot-update assets.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
FirstUseLibrary libsslLibrary("libssl.so.3", "secure WebSocket connections");
// RAND_bytes, SHA1 and EVP_EncodeBlock cover the WebSocket key and its check. EVP_EncodeBlock
// writes 4 characters for every 3 input bytes, rounded up, plus a NUL, so a 16-byte random key
// becomes 24 characters and a 20-byte SHA-1 digest becomes 28. EVP_md5 with the EVP_MD_CTX calls
// yields a 16-byte digest, or 32 hex digits when printed. CRYPTO_free is the target of the
// OPENSSL_free macro, which adds the file and line.
FirstUseLibrary libcryptoLibrary("libcrypto.so.3", "secure connections and the checks of downloaded assets");
}

// Boost.Asio initialises OpenSSL while the program starts. OpenSSL 3
// initialises itself (error strings included) when it is first used, so
// before it is loaded there is nothing to do; once it is, the call goes on.
extern "C" int OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings)
{
    // The symbol is looked up on every call rather than cached in a static. A null cached before
    // libssl is loaded would stay null afterwards and skip the real initialisation.
    auto real = reinterpret_cast<int (*)(uint64_t, const OPENSSL_INIT_SETTINGS*)>(libsslLibrary.findIfLoaded("OPENSSL_init_ssl"));
    // 1 is OPENSSL_init_ssl's success value, so Boost.Asio's start-up initialisation succeeds
    // while libssl is not yet in memory.
    return real ? real(opts, settings) : 1;
}

// A thread's OpenSSL state exists only once OpenSSL is loaded.
extern "C" void OPENSSL_thread_stop(void)
{
    // The symbol is taken from libcrypto, where OPENSSL_thread_stop lives, and not from libssl.
    // While libcrypto is not loaded the call does nothing, and since the lookup is repeated on
    // each call, it starts working once the library is in.
    if (auto real = reinterpret_cast<void (*)(void)>(libcryptoLibrary.findIfLoaded("OPENSSL_thread_stop")))
        real();
}

// Many SSL_CTX_ and SSL_ settings in ssl.h are macros over SSL_CTX_ctrl and SSL_ctrl, such as
// SSL_CTX_set_mode and SSL_set_tlsext_host_name, so these two entries carry all of them; BIO_ctrl
// does the same for BIO macros such as BIO_get_mem_data. SSL_accept, SSL_connect, SSL_read,
// SSL_write and SSL_shutdown end with -1, and SSL_get_error ends with SSL_ERROR_SSL, a fatal error
// rather than SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE, so a caller that retries only on those
// stops. The TLS_*_method entries end with nullptr.
FIRST_USE_FUNCTION(libsslLibrary, long, SSL_CTX_ctrl, (SSL_CTX* ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg), 0)
FIRST_USE_PROCEDURE(libsslLibrary, SSL_CTX_free, (SSL_CTX* a0), (a0))
FIRST_USE_FUNCTION(libsslLibrary, X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* a0), (a0), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX* ctx), (ctx), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_CTX_load_verify_locations, (SSL_CTX* ctx, const char* CAfile, const char* CApath), (ctx, CAfile, CApath), 0)
FIRST_USE_FUNCTION(libsslLibrary, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth), nullptr)
FIRST_USE_PROCEDURE(libsslLibrary, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX* ctx, void* u), (ctx, u))
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_CTX_set_default_verify_paths, (SSL_CTX* ctx), (ctx), 0)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_CTX_set_ex_data, (SSL_CTX* ssl, int idx, void* data), (ssl, idx, data), 0)
FIRST_USE_FUNCTION(libsslLibrary, uint64_t, SSL_CTX_set_options, (SSL_CTX* ctx, uint64_t op), (ctx, op), 0)
FIRST_USE_PROCEDURE(libsslLibrary, SSL_CTX_set_verify, (SSL_CTX* ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_accept, (SSL* ssl), (ssl), -1)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_connect, (SSL* ssl), (ssl), -1)
FIRST_USE_FUNCTION(libsslLibrary, long, SSL_ctrl, (SSL* ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg), 0)
FIRST_USE_PROCEDURE(libsslLibrary, SSL_free, (SSL* ssl), (ssl))
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code), SSL_ERROR_SSL)
FIRST_USE_FUNCTION(libsslLibrary, void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), (), -1)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_get_shutdown, (const SSL* ssl), (ssl), 0)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_get_verify_mode, (const SSL* s), (s), 0)
FIRST_USE_FUNCTION(libsslLibrary, SSL*, SSL_new, (SSL_CTX* ctx), (ctx), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_read, (SSL* ssl, void* buf, int num), (ssl, buf, num), -1)
FIRST_USE_PROCEDURE(libsslLibrary, SSL_set_bio, (SSL* s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_set_ex_data, (SSL* ssl, int idx, void* data), (ssl, idx, data), 0)
FIRST_USE_PROCEDURE(libsslLibrary, SSL_set_verify, (SSL* s, int mode, SSL_verify_cb callback), (s, mode, callback))
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_shutdown, (SSL* s), (s), -1)
FIRST_USE_FUNCTION(libsslLibrary, int, SSL_write, (SSL* ssl, const void* buf, int num), (ssl, buf, num), -1)
FIRST_USE_FUNCTION(libsslLibrary, const SSL_METHOD*, TLS_client_method, (void), (), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, const SSL_METHOD*, TLS_method, (void), (), nullptr)
FIRST_USE_FUNCTION(libsslLibrary, const SSL_METHOD*, TLS_server_method, (void), (), nullptr)

FIRST_USE_FUNCTION(libcryptoLibrary, long, BIO_ctrl, (BIO* bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, size_t, BIO_ctrl_pending, (BIO* b), (b), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, BIO_free, (BIO* a), (a), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, BIO*, BIO_new, (const BIO_METHOD* type), (type), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, int, BIO_new_bio_pair, (BIO** bio1, size_t writebuf1, BIO** bio2, size_t writebuf2), (bio1, writebuf1, bio2, writebuf2), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, BIO_read, (BIO* b, void* data, int dlen), (b, data, dlen), -1)
FIRST_USE_FUNCTION(libcryptoLibrary, const BIO_METHOD*, BIO_s_mem, (void), (), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, int, BIO_write, (BIO* b, const void* data, int dlen), (b, data, dlen), -1)
FIRST_USE_PROCEDURE(libcryptoLibrary, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
FIRST_USE_PROCEDURE(libcryptoLibrary, ERR_clear_error, (void), ())
FIRST_USE_FUNCTION(libcryptoLibrary, int, OPENSSL_init_crypto, (uint64_t opts, const OPENSSL_INIT_SETTINGS* settings), (opts, settings), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, EVP_EncodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, unsigned long, ERR_get_error, (void), (), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, const char*, ERR_reason_error_string, (unsigned long e), (e), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, int, EVP_Digest, (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl), (data, count, md, size, type, impl), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, EVP_DigestFinal_ex, (EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s), (ctx, md, s), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, EVP_DigestInit_ex, (EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, EVP_DigestUpdate, (EVP_MD_CTX* ctx, const void* d, size_t cnt), (ctx, d, cnt), 0)
FIRST_USE_PROCEDURE(libcryptoLibrary, EVP_MD_CTX_free, (EVP_MD_CTX* ctx), (ctx))
FIRST_USE_FUNCTION(libcryptoLibrary, EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, const EVP_MD*, EVP_md5, (void), (), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, X509*, PEM_read_bio_X509, (BIO* out, X509** x, pem_password_cb* cb, void* u), (out, x, cb, u), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, int, RAND_bytes, (unsigned char* buf, int num), (buf, num), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, unsigned char*, SHA1, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, int, PEM_write_bio_X509, (BIO* out, const X509* x), (out, x), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* ctx), (ctx), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx), nullptr)
FIRST_USE_FUNCTION(libcryptoLibrary, int, X509_STORE_add_cert, (X509_STORE* ctx, X509* x), (ctx, x), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, X509_check_host, (X509* x, const char* chk, size_t chklen, unsigned int flags, char** peername), (x, chk, chklen, flags, peername), 0)
FIRST_USE_FUNCTION(libcryptoLibrary, int, X509_check_ip_asc, (X509* x, const char* ipasc, unsigned int flags), (x, ipasc, flags), 0)
FIRST_USE_PROCEDURE(libcryptoLibrary, X509_free, (X509* a), (a))
FIRST_USE_FUNCTION(libcryptoLibrary, X509*, d2i_X509, (X509** a, const unsigned char** in, long len), (a, in, len), nullptr)
