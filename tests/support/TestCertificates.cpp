/*
 * Builds a small certificate set with the openssl command in its own temporary folder. The
 * constructor runs the steps in dependency order: the two authorities first, then certificates
 * signed by them, then it restricts the private keys to their owner. Any failed openssl run throws
 * with that run's output.
 */
#include "TestCertificates.h"

#include "ServerProcess.h"

#include <stdexcept>
#include <sys/stat.h>

void TestCertificates::openssl(const std::vector<std::string>& args) const {
    // A fixed path, so the test does not depend on PATH.
    const ServerProcess::ProgramResult result = runProgram("/usr/bin/openssl", args);
    if (result.exitCode != 0) {
        throw std::runtime_error("openssl failed: " + result.output);
    }
}

void TestCertificates::makeAuthority(const std::string& name) const {
    // A self-signed P-256 certificate, valid for 2 days, with an unencrypted key (-nodes).
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", file(name + ".key"), "-out", file(name + ".pem"), "-days", "2", "-subj",
             "/CN=Test authority " + name});
}

void TestCertificates::makeSigned(const std::string& name, const std::string& authority,
                                  const std::string& subject, const std::string& extensions) const {
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             file(name + ".key"), "-out", file(name + ".csr"), "-subj", subject});
    // Each newline in `extensions` starts a new line of the extension file, so the server's
    // certificate gets both subjectAltName and extendedKeyUsage.
    writeFile(file(name + ".ext"), extensions + "\n");
    // -CAcreateserial creates the authority's serial file on first use, so signing several
    // certificates with one authority needs no setup.
    openssl({"x509", "-req", "-in", file(name + ".csr"), "-CA", file(authority + ".pem"), "-CAkey",
             file(authority + ".key"), "-CAcreateserial", "-out", file(name + ".pem"), "-days", "2",
             "-extfile", file(name + ".ext")});
}

TestCertificates::TestCertificates() {
    // The authorities come first: makeSigned reads their .pem and .key files.
    makeAuthority("ca");
    makeAuthority("other-ca");
    makeSigned("server", "ca", "/CN=127.0.0.1",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth");
    makeSigned("client", "ca", "/CN=Front desk", "extendedKeyUsage=clientAuth");
    makeSigned("other-client", "other-ca", "/CN=Somebody else", "extendedKeyUsage=clientAuth");
    for (const char* key :
         {"ca.key", "other-ca.key", "server.key", "client.key", "other-client.key"}) {
        ::chmod(file(key).c_str(), 0600);
    }
}
