// Both TLS listeners of the real server (the HTTP listener and the encoder service) examined by
// testssl.sh, with an RSA and an ECDSA certificate made by openssl at test time: no finding of
// medium severity or worse.

#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

void openssl(const std::vector<std::string>& args) {
    const ServerProcess::ProgramResult result = runProgram("/usr/bin/openssl", args);
    if (result.exitCode != 0) {
        throw std::runtime_error("openssl failed: " + result.output);
    }
}

// An authority and a server certificate for 127.0.0.1 signed by it, as a hotel's own authority
// would issue one: valid for a year, with the address in subjectAltName and where its
// revocation list would be.
class ServerCertificate {
public:
    // `keyOptions`: openssl's -newkey and -pkeyopt arguments.
    explicit ServerCertificate(const std::vector<std::string>& keyOptions) {
        std::vector<std::string> authority = {"req",
                                              "-x509",
                                              "-nodes",
                                              "-days",
                                              "365",
                                              "-keyout",
                                              file("ca.key"),
                                              "-out",
                                              file("ca.pem"),
                                              "-subj",
                                              "/CN=Hotel test authority"};
        authority.insert(authority.begin() + 2, keyOptions.begin(), keyOptions.end());
        openssl(authority);
        std::vector<std::string> request = {
            "req",  "-nodes",           "-keyout", file("server.key"),
            "-out", file("server.csr"), "-subj",   "/CN=127.0.0.1"};
        request.insert(request.begin() + 1, keyOptions.begin(), keyOptions.end());
        openssl(request);
        std::ofstream(file("server.ext"))
            << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "crlDistributionPoints=URI:http://127.0.0.1/hotel-ca.crl\n";
        openssl({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey",
                 file("ca.key"), "-CAcreateserial", "-out", file("server.pem"), "-days", "365",
                 "-sha256", "-extfile", file("server.ext")});
        ::chmod(file("server.key").c_str(), 0600);
    }

    std::string file(const std::string& name) const { return m_folder.file(name); }

private:
    TempFolder m_folder;
};

struct Finding {
    std::string id, severity, text;
};

// testssl.sh's findings rated MEDIUM or worse for the listener at 127.0.0.1:port.
std::vector<Finding> seriousFindings(uint16_t port, const std::string& ca,
                                     const std::string& jsonFile) {
    const ServerProcess::ProgramResult run = runProgram(
        "/usr/bin/testssl",
        {"--quiet", "--color", "0", "--warnings", "off", "--add-ca", ca, "--severity", "MEDIUM",
         "--jsonfile", jsonFile, "--protocols", "--std", "--server-preference", "--fs",
         "--server-defaults", "--vulnerable", "--headers", "127.0.0.1:" + std::to_string(port)});
    std::ifstream in(jsonFile);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json findings = nlohmann::json::parse(text.str(), nullptr, false);
    if (!findings.is_array()) {
        throw std::runtime_error("testssl wrote no findings:\n" + run.output);
    }
    std::vector<Finding> serious;
    for (const nlohmann::json& finding : findings) {
        const std::string severity = finding.value("severity", "");
        if (severity == "MEDIUM" || severity == "HIGH" || severity == "CRITICAL") {
            serious.push_back({finding.value("id", ""), severity, finding.value("finding", "")});
        }
    }
    if (serious.empty() && run.output.find("TLS 1.2") == std::string::npos) {
        throw std::runtime_error("testssl did not reach the listener:\n" + run.output);
    }
    return serious;
}

class Testssl : public ::testing::TestWithParam<const char*> {};

TEST_P(Testssl, findsNothingOfMediumSeverityOnEitherListener) {
    const std::string kind = GetParam();
    const ServerCertificate certificate(
        kind == "rsa"
            ? std::vector<std::string>{"-newkey", "rsa:2048"}
            : std::vector<std::string>{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    ServerProcess server;
    std::filesystem::copy_file(certificate.file("server.pem"), server.file("server.pem"));
    std::filesystem::copy_file(certificate.file("server.key"), server.file("server.key"));
    ::chmod(server.file("server.key").c_str(), 0600);
    const uint16_t httpPort = freeTcpPort();
    uint16_t servicePort = freeTcpPort();
    while (servicePort == httpPort) {
        servicePort = freeTcpPort();
    }
    server.setOption("SysOption", "TlsCertificate", "server.pem");
    server.setOption("SysOption", "TlsPrivateKey", "server.key");
    server.setOption("SysOption", "AllowedClients", "127.0.0.1");
    server.setOption("SysOption", "EncoderServicePort", std::to_string(servicePort));
    server.setOption("SysOption", "EncoderServiceTls", "1");
    server.setOption("HttpOption", "Port", std::to_string(httpPort));
    server.setOption("HttpOption", "Tls", "1");
    server.start();
    server.waitForLog("HTTP服务已启动：端口" + std::to_string(httpPort) + "（HTTPS）");
    server.waitForLog("发卡器服务已启动：端口" + std::to_string(servicePort) + "（TLS）");

    // Both at once: each run takes a while.
    auto http = std::async(std::launch::async, [&] {
        return seriousFindings(httpPort, certificate.file("ca.pem"), server.file("http.json"));
    });
    const std::vector<Finding> service =
        seriousFindings(servicePort, certificate.file("ca.pem"), server.file("service.json"));
    for (const auto& [listener, findings] :
         {std::pair{"HTTP", http.get()}, std::pair{"encoder service", service}}) {
        for (const Finding& finding : findings) {
            ADD_FAILURE() << kind << " " << listener << ": " << finding.id << " ("
                          << finding.severity << "): " << finding.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, Testssl, ::testing::Values("rsa", "ecdsa"),
                         [](const auto& test) { return std::string(test.param); });

} // namespace
