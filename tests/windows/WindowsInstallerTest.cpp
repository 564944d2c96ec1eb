// The MSI of the interface server under Wine's msiexec, in a prefix of its own: a silent install
// with the service started and answering on its port, an upgrade by a newer MSI that replaces the
// programs and keeps the data byte for byte, an uninstall that removes the programs and keeps
// the data.
#include "PmsClient.h"
#include "ServerProcess.h"
#include "TempFolder.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;

namespace {

const std::string Prefix = DOORLOCK_MSI_PREFIX;
const std::string Wine = DOORLOCK_WINE;
const std::string Programs = Prefix + "/drive_c/Program Files/Door-lock interface/";
const std::string Data = Prefix + "/drive_c/ProgramData/QJR7Doorlock/";

ServerProcess::ProgramResult wine(const std::vector<std::string>& args) {
    ServerProcess::ProgramResult result = runProgram(Wine, args);
    std::erase(result.output, '\r');
    return result;
}

std::string installer(const std::string& version) {
    return std::string(DOORLOCK_WINDOWS_FOLDER) + "/QJR7Doorlock-" + version + "-x86_64.msi";
}

// The same MSI with a higher version, made by wixl from the build's own source.
std::string newerInstaller(const TempFolder& scratch) {
    std::string wxs = readWholeFile(DOORLOCK_MSI_SOURCE).value_or("");
    const std::string version = "Version=\"" DOORLOCK_VERSION "\"";
    const size_t at = wxs.find(version);
    if (at == std::string::npos) {
        throw std::runtime_error("no " + version + " in " DOORLOCK_MSI_SOURCE);
    }
    wxs.replace(at, version.size(), "Version=\"" DOORLOCK_VERSION ".1\"");
    writeWholeFile(scratch.file("newer.wxs"), wxs);
    const std::string msi = scratch.file("newer.msi");
    const std::string command = "cd '" DOORLOCK_SOURCE_FOLDER "' && wixl -a x64 -o '" + msi +
                                "' '" + scratch.file("newer.wxs") + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("wixl could not make " + msi);
    }
    return msi;
}

// Every file of the data folder and its bytes.
std::map<std::string, std::string> dataFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Data)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] =
                readWholeFile(entry.path().string()).value_or("");
        }
    }
    return files;
}

void waitForListener(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        try {
            const PmsClient probe(port);
            return;
        } catch (const std::runtime_error& refused) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the service never listened on " + std::to_string(port) +
                                         ": " + refused.what());
            }
            std::this_thread::sleep_for(100ms);
        }
    }
}

} // namespace

TEST(WindowsInstaller, installsUpgradesAndUninstallsKeepingTheData) {
    ::setenv("WINEPREFIX", Prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    const std::string wineserver = "WINEPREFIX='" + Prefix + "' " DOORLOCK_WINESERVER_PROGRAM;
    // A new prefix each run: what an earlier run installed is gone.
    std::system((wineserver + " -k 2>/dev/null").c_str());
    std::filesystem::remove_all(Prefix);
    ASSERT_EQ(wine({"wineboot", "--init"}).exitCode, 0);
    // Wine's service manager ends a service once no other process of the prefix runs: its
    // server is kept (made anew once the one of the prefix's making has ended).
    std::system((wineserver + " -w").c_str());
    ASSERT_EQ(std::system((wineserver + " -p").c_str()), 0);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> endWine(
        &wineserver, [](const std::string* server) { std::system((*server + " -k").c_str()); });

    // The hotel's settings before the first start: the PMS's port.
    const uint16_t port = freeTcpPort();
    std::filesystem::create_directories(Data);
    writeWholeFile(Data + "Option.ini",
                   "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");

    // Installed silently. Not under Wine: starting the service the MSI registers. Wine's msiexec
    // runs the start of the feature TryOut before it has copied the files (the start fails and
    // the installation is undone), and Wine's service manager did not start the registered
    // program by hand either; the service itself is tested by WindowsServer.runsAsAWindowsService.
    const auto installed = wine({"msiexec", "/i", installer(DOORLOCK_VERSION), "/qn"});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    for (const char* file :
         {"QJR7Doorlock.exe", "doorlock-settings.exe", "doorlock-journal.exe",
          "doorlock-client.exe", "www/index.html", "www/js/app.js", "simulated/QJLOCKSDK_R7.dll",
          "simulated/encoder-sim.exe", "templates/Client.mdb", "default-data-folder"}) {
        EXPECT_TRUE(std::filesystem::exists(Programs + file)) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(Programs + "QJLOCKSDK_R7.dll"))
        << "the simulated library is beside the server without TryOut";
    const auto service =
        wine({"reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\QJR7Doorlock"});
    EXPECT_NE(service.output.find("Start    REG_DWORD    0x2\n"), std::string::npos)
        << "starts with Windows:\n"
        << service.output;
    EXPECT_NE(service.output.find("QJR7Doorlock.exe service"), std::string::npos) << service.output;

    // The server run by hand on the installation's data folder (default-data-folder names it),
    // as the service would: it makes its records from the templates and logs there.
    std::filesystem::copy_file(Programs + "simulated/QJLOCKSDK_R7.dll",
                               Programs + "QJLOCKSDK_R7.dll");
    std::string program = Programs + "QJR7Doorlock.exe";
    std::string run = "run";
    std::string wine64 = Wine;
    char* argv[] = {wine64.data(), program.data(), run.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    try {
        waitForListener(port);
        const auto issued =
            ::exchange(port, issueRequest({"hotel", "R001", "A", "03", "05", "Doe", "2024-05-01",
                                           "14:00:00", "2024-05-03", "12:30:00", "0"}));
        EXPECT_NE(issued.text.find("<ResultCode>"), std::string::npos) << issued.text;
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    // Ctrl+C, as at its console.
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(std::filesystem::exists(Data + "Client.mdb"));
    // Files of the hotel's that the MSI knows nothing of.
    writeWholeFile(Data + "Accounts.ini", "# accounts\r\n");
    writeWholeFile(Data + "KeyJournal.db", std::string("journal\0bytes", 13));
    const auto before = dataFiles();
    ASSERT_TRUE(before.count("Client.mdb") && before.count("Option.ini"));
    EXPECT_TRUE(std::any_of(before.begin(), before.end(),
                            [](const auto& file) { return file.first.ends_with(".LOG"); }));

    // The newer MSI over it: the programs replaced (the maker's library, not the MSI's, stays),
    // the data folder byte for byte as it was.
    const TempFolder scratch;
    const std::string newer = newerInstaller(scratch);
    std::filesystem::remove(Programs + "README.txt"); // comes back with the newer programs
    const auto upgraded = wine({"msiexec", "/i", newer, "/qn"});
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.output;
    EXPECT_TRUE(std::filesystem::exists(Programs + "README.txt"));
    EXPECT_TRUE(std::filesystem::exists(Programs + "QJR7Doorlock.exe"));
    EXPECT_TRUE(std::filesystem::exists(Programs + "QJLOCKSDK_R7.dll"));
    EXPECT_EQ(dataFiles(), before);
    const auto products = wine(
        {"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"});
    EXPECT_NE(products.output.find(DOORLOCK_VERSION ".1"), std::string::npos) << products.output;
    // Not under Wine: that the upgrade removes the older product's registration (Wine's
    // msiexec keeps it, so that its files stay until it is removed as well).

    // Uninstalled (here both products, for that reason): the programs gone, the data kept.
    for (const std::string& msi : {newer, installer(DOORLOCK_VERSION)}) {
        const auto removed = wine({"msiexec", "/x", msi, "/qn"});
        EXPECT_EQ(removed.exitCode, 0) << msi << "\n" << removed.output;
    }
    EXPECT_FALSE(std::filesystem::exists(Programs + "QJR7Doorlock.exe"));
    EXPECT_FALSE(std::filesystem::exists(Programs + "www/index.html"));
    EXPECT_EQ(dataFiles(), before);
}
