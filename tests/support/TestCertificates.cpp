/*
 * Builds a throwaway certificate chain in memory with OpenSSL: a self-signed CA, then a server
 * certificate signed with the CA's key. The constructor runs the steps in order and keeps only
 * three PEM strings, so the OpenSSL objects, the CA's private key among them, are freed when it
 * returns. A step that check() finds failed throws std::runtime_error, and no object is created.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vantorel::test {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("TestCertificates: ") + what);
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

// The context ties the extension to both certificates: "hash" is computed from the subject's
// public key, so the key must be set first. X509_add_ext stores a copy, which is why the extension
// is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// The result has no issuer and no signature yet. The caller sets the issuer, adds the extensions
// and signs last, because the signature covers all of them.
Certificate newCertificate(EVP_PKEY* key, const char* commonName, long serial) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago, so a client clock that runs slightly slow still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return certificate;
}

std::string toPem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM certificate");
    char* data = nullptr;
    // data points into the BIO's own buffer and has no terminator, so the text is copied by size
    // before bio frees it.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string toPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates::TestCertificates(const std::string& serverName) {
    Key caKey = newKey();
    Certificate ca = newCertificate(caKey.get(), "Vantorel Test CA", 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    Key serverKey = newKey();
    Certificate server = newCertificate(serverKey.get(), serverName.c_str(), 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    const std::string names = "DNS:" + serverName + ",IP:127.0.0.1,IP:::1";
    addExtension(server.get(), ca.get(), NID_subject_alt_name, names.c_str());
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    caPem_ = toPem(ca.get());
    serverCertificatePem_ = toPem(server.get());
    serverKeyPem_ = toPem(serverKey.get());
}

}  // namespace vantorel::test
