/*
 * Answers the About request with the fixed About-box texts, the program's version and a list of
 * libraries. Each library's version comes either from compile-time macros or from a call into that
 * library at run time.
 */
#include "AboutApi.h"

#include "platform/EncoderLibraryNote.h"
#include "platform/TlsContext.h"

#include <asio/version.hpp>
#include <boost/version.hpp>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sodium.h>
#include <sqlite3.h>

namespace {

using nlohmann::json;

std::string dotted(int major, int minor, int patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

} // namespace

HttpResponse AboutApi::Get() {
    // Empty unless the encoder is simulated; when set, it replaces the encoder entry's version
    // text and sets simulatedEncoder.
    const std::string simulated = simulatedEncoderNote();
    // Boost and asio pack major*100000 + minor*100 + patch into one integer, and pugixml packs
    // major*1000 + minor*10 + patch; for example 100203 and 1023 both split into 1, 2, 3.
    json libraries = json::array({
        {{"name", "SQLite"}, {"version", sqlite3_libversion()}},
        {{"name", "libsodium"}, {"version", sodium_version_string()}},
        {{"name", "Boost (Beast)"},
         {"version",
          dotted(BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000, BOOST_VERSION % 100)}},
        {{"name", "asio"},
         {"version", dotted(ASIO_VERSION / 100000, ASIO_VERSION / 100 % 1000, ASIO_VERSION % 100)}},
        {{"name", "pugixml"},
         {"version",
          dotted(PUGIXML_VERSION / 1000, PUGIXML_VERSION / 10 % 100, PUGIXML_VERSION % 10)}},
        {{"name", "nlohmann/json"},
         {"version", dotted(NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
                            NLOHMANN_JSON_VERSION_PATCH)}},
        {{"name", "QJLOCKSDK_R7"},
         {"version", simulated.empty() ? std::string("门锁厂商的发卡器库") : simulated}},
    });
    // OpenSSL is listed only when the TLS layer reports a version, inserted at index 2, right
    // after SQLite and libsodium.
    if (const std::string tls = TlsContext::libraryVersion(); !tls.empty()) {
        libraries.insert(libraries.begin() + 2, {{"name", "OpenSSL"}, {"version", tls}});
    }
    return jsonResponse(200, {{"title", "KelvoVantix门锁接口"},
                              {"versionText", "版本 1.0.0.0"},
                              {"copyright", "版权所有 (C) 2024 KelvoVantix"},
                              {"company", "KelvoVantix 酒店智能门锁系统有限公司"},
                              {"version", DOORLOCK_VERSION},
                              {"simulatedEncoder", !simulated.empty()},
                              {"libraries", libraries}});
}
