// Files of extra certificate authorities (see CertificateAuthorities.h).
#include "platform/linux/CertificateAuthorities.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

namespace {

// A certificate file is small; anything larger is no certificate file.
constexpr std::streamoff kMaxFileBytes = 4 * 1024 * 1024;

// Writes one certificate as PEM into a memory BIO and appends that text to *pem, keeping what *pem
// already holds. Answers false, appending nothing, when the BIO cannot be made or the write fails
// or yields no bytes. The caller still owns and frees the certificate.
bool appendPem(X509* certificate, std::string* pem)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return false;
    bool ok = PEM_write_bio_X509(bio, certificate) == 1;
    char* text = nullptr;
    // text points into the BIO's own buffer, so it is appended before BIO_free releases it.
    long size = BIO_get_mem_data(bio, &text);
    if (ok && size > 0)
        pem->append(text, static_cast<size_t>(size));
    BIO_free(bio);
    return ok && size > 0;
}

} // namespace

bool readCertificateAuthorities(const std::string& path, std::string* pem, std::string* error)
{
    // The error text is set before any check, so every false return carries it.
    pem->clear();
    *error = "cannot read the certificate authority file " + path.substr(0, 256);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream is opened at its end (ate), so tellg is the file size. An empty file, an
    // unreadable file or one over 4 MiB is refused.
    if (!in || in.tellg() <= 0 || in.tellg() > kMaxFileBytes)
        return false;
    in.seekg(0);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // PEM: every certificate in the text.
    if (BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))) {
        // The loop ends at the end of the text or at the first block that does not parse as a
        // certificate; certificates appended before that are kept.
        while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            bool ok = appendPem(certificate, pem);
            X509_free(certificate);
            if (!ok)
                break;
        }
        BIO_free(bio);
    }
    // Drops the errors OpenSSL queued while reading past the last PEM block, so they are not
    // mistaken for a later failure.
    ERR_clear_error();
    if (!pem->empty())
        return true;

    // DER: exactly one certificate filling the file.
    return derCertificateToPem(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), pem);
}

bool derCertificateToPem(const unsigned char* der, size_t length, std::string* pem)
{
    pem->clear();
    const unsigned char* cursor = der;
    // d2i_X509 parses from the start of the bytes and moves cursor past what it read.
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    ERR_clear_error();
    if (!certificate)
        return false;
    bool ok = appendPem(certificate, pem);
    X509_free(certificate);
    // On failure *pem is cleared, so a false answer always leaves it empty.
    if (!ok)
        pem->clear();
    return ok;
}
