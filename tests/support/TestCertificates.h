#pragma once
// Thread-safety: one test thread.

#include "TempFolder.h"

#include <string>
#include <vector>

// A certificate authority, a server certificate for 127.0.0.1 and a client certificate signed by
// it, and a second authority with a client certificate of its own, all made with the openssl
// command in a temporary folder. Every private key is readable by its owner only.
class TestCertificates {
public:
    // Throws std::runtime_error with openssl's output when a step fails.
    TestCertificates();

    std::string file(const std::string& name) const { return m_folder.file(name); }
    // ca.pem, server.pem, server.key, client.pem, client.key, other-ca.pem, other-client.pem,
    // other-client.key
    std::string ca() const { return file("ca.pem"); }
    std::string serverCertificate() const { return file("server.pem"); }
    std::string serverKey() const { return file("server.key"); }
    std::string clientCertificate() const { return file("client.pem"); }
    std::string clientKey() const { return file("client.key"); }
    std::string otherClientCertificate() const { return file("other-client.pem"); }
    std::string otherClientKey() const { return file("other-client.key"); }

private:
    void openssl(const std::vector<std::string>& args) const;
    void makeAuthority(const std::string& name) const;
    void makeSigned(const std::string& name, const std::string& authority,
                    const std::string& subject, const std::string& extensions) const;

    TempFolder m_folder;
};
