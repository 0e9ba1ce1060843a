#pragma once
// A certificate authority and a server certificate made at test time with OpenSSL
// (EC P-256, valid for one day). The server certificate names "localhost",
// 127.0.0.1 and ::1. Hand caPem() to the client under test as its extra trusted CA.

#include <string>

namespace vantorel::test {

class TestCertificates {
public:
    /// Creates a fresh CA and a server certificate signed by it. `serverName` is the
    /// DNS name put into the certificate besides the loopback addresses.
    explicit TestCertificates(const std::string& serverName = "localhost");

    const std::string& caPem() const { return caPem_; }
    const std::string& serverCertificatePem() const { return serverCertificatePem_; }
    const std::string& serverKeyPem() const { return serverKeyPem_; }

private:
    std::string caPem_;
    std::string serverCertificatePem_;
    std::string serverKeyPem_;
};

}  // namespace vantorel::test
