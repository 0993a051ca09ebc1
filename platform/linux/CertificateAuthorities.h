// Files of extra certificate authorities that a script names for one
// connection (a WebSocket, a Socket.IO connection's handshake and its
// transport): one rule for all of them. The file is read as given (the
// caller resolves it through the search paths) and may hold PEM text with
// one or more certificates, or one DER certificate. The certificates come
// back as PEM text, ready for an OpenSSL store or a libcurl CA blob.
#pragma once

#include <cstddef>
#include <string>

// True with *pem holding every certificate of the file; false with *error
// (naming the file) when it cannot be read or holds no certificate.
bool readCertificateAuthorities(const std::string& path, std::string* pem, std::string* error);

// True with *pem holding the certificate when the bytes are exactly one DER
// certificate; false (*pem empty) otherwise.
bool derCertificateToPem(const unsigned char* der, size_t length, std::string* pem);
