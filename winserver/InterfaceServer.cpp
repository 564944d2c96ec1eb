#include "InterfaceServer.h"

#include "BaseDoorlockUnit.h"
#include "ConnectionServer.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderLibrary.h"
#include "FiasInterface.h"
#include "HttpOptionUnit.h"
#include "KeyJournal.h"
#include "ListenerSetup.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "ServerState.h"
#include "SysOptionUnit.h"
#include "platform/DataFolder.h"
#include "platform/DateTime.h"
#include "platform/EncoderLibraryNote.h"
#include "platform/ProgramFolder.h"
#include "platform/TcpServer.h"

#include <clocale>
#include <exception>
#include <filesystem>

namespace {

// The template NAME of the program folder's templates/ into `folder` where none is there;
// copied beside and renamed, so that no half file remains. A build has no templates/.
void installTemplate(const std::string& name, const std::string& folder) {
    const std::filesystem::path from = std::filesystem::path(programFolder()) / "templates" / name;
    const std::filesystem::path to = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::exists(to, error) || !std::filesystem::exists(from, error)) {
        return;
    }
    std::filesystem::path fresh = to;
    fresh += ".new";
    if (!std::filesystem::copy_file(from, fresh, std::filesystem::copy_options::overwrite_existing,
                                    error) ||
        (std::filesystem::rename(fresh, to, error), error)) {
        std::filesystem::remove(fresh, error);
    }
}

} // namespace

InterfaceServer::InterfaceServer() : m_httpListener(m_api) {}

InterfaceServer::~InterfaceServer() {
    Stop();
}

int InterfaceServer::Start(const Tell& tell) {
    m_tell = tell;
    // The system's date and time texts are made and parsed with fixed formats; the machine's
    // regional settings must not reach them.
    std::setlocale(LC_TIME, "C");
    const std::string folder = dataFolder();
    const std::string problem = folderProblem(folder);
    if (!problem.empty()) {
        tell("the data folder cannot be used: " + problem);
        return NoDataFolder;
    }
    m_started = true;

    m_option = std::make_unique<TOption>(folder + "Option.ini");
    Option = m_option.get();
    m_option->Load();
    m_sysOption = std::make_unique<TSysOption>(folder + "Option.ini");
    SysOption = m_sysOption.get();
    m_sysOption->Load();
    // Named by the start date: a server that runs past midnight keeps its start day's file.
    m_log =
        std::make_unique<TLogFile>(folder + formatDateTime("yyyymmdd", now()) + ".LOG", SysOption);
    LogFile = m_log.get();
    m_log->DeleteOldLogs();

    // An installation keeps the empty records database among its templates: copied into a data
    // folder that has none (a first start), never over one that is there.
    installTemplate("Client.mdb", folder);
    // Logs its own failure; the server serves without records all the same.
    OpenDoorlockRecordManager(folder);
    OpenKeyJournal(folder, *m_sysOption);

    if (!EncoderLibrary::LoadBesideProgram(tell)) {
        Stop();
        return NoEncoderLibrary;
    }
    // Said on the console only, as the Debian server says it on standard error: the operation
    // log's lines stay as they are.
    const std::string simulation = simulatedEncoderNote();
    if (!simulation.empty()) {
        tell(simulationNotice("QJR7Doorlock", simulation).substr(sizeof "QJR7Doorlock: " - 1));
    }

    m_driver = std::make_unique<TQJR7Doorlock>();
    Doorlock = m_driver.get();
    m_driver->OpenPort();

    try {
        startListener();
    } catch (const std::exception& error) {
        tell(error.what());
        Stop();
        return NoListener;
    }

    // Then what the Debian server starts once its window's loop runs; a fault in any of them is
    // told, and the rest of the server serves on.
    m_fias = std::make_unique<TFiasInterface>(folder + "Option.ini");
    FiasInterface = m_fias.get();
    if (EncoderService::Wanted(*m_sysOption)) {
        const std::string message = m_encoderService.Start(*m_sysOption, folder);
        if (!message.empty()) {
            tell(message);
        }
    }
    try {
        m_fias->Start();
    } catch (const std::exception& error) {
        tell(error.what());
    }
    THttpOption http(folder + "Option.ini");
    http.Load();
    if (http.Enabled()) {
        const std::string message =
            m_httpListener.Start(*m_sysOption, http, folder, programFolder() + "www/");
        if (!message.empty()) {
            tell(message);
        } else {
            tell("the console is at http://127.0.0.1:" + std::to_string(http.Port) +
                 "/ over plain HTTP: the programs for Windows have no TLS, so keep it to this PC "
                 "or a trusted network (ListenAddress, AllowedClients)");
        }
    }
    tell("serving the PMS on port " + std::to_string(m_listener->port()) + "; data folder " +
         folder);
    return 0;
}

void InterfaceServer::startListener() {
    const int32_t port = m_sysOption->DoorlockPortNo;
    if (port < 0 || port > 65535) {
        throw TcpError("Invalid port number " + std::to_string(port) + ".");
    }
    m_listener = std::make_unique<TcpServer>();
    m_listener->setExecute(&ServeConnectionRequest);
    m_listener->setPort(static_cast<uint16_t>(port));
    // A malformed allow-list stops here: no listener runs.
    ConfigureListener(*m_listener, *m_sysOption);
    if (m_sysOption->TlsPortNo != 0) {
        // As on Debian, a TLS listener that cannot be made leaves the plain one serving; here it
        // never can, and the message says how to turn it off.
        try {
            TcpServer tls;
            ConfigureTlsListener(tls, *m_sysOption, dataFolder());
        } catch (const std::exception& error) {
            m_tell(error.what());
        }
    }
    m_tell("门锁接口监听服务器已经启动...");
    // Port 0 turns the listener off, as on Debian.
    if (m_listener->port() != 0) {
        m_listener->start();
    }
    TheServerState.SetXmlListener(m_listener->port(), m_listener->active());
}

void InterfaceServer::Stop() {
    if (!m_started) {
        return;
    }
    m_started = false;
    // The XML listener first, as the main window's end stops it; then the HTTP listener, whose
    // requests use the FIAS link's encoders; then the link and the encoder service.
    if (m_listener) {
        TheServerState.SetXmlListener(m_listener->port(), false);
        try {
            m_listener->stop();
        } catch (const std::exception& error) {
            m_tell(error.what());
        }
        m_listener.reset();
        m_tell("接口监听服务器已经停止。");
    }
    m_httpListener.Stop();
    if (m_fias) {
        FiasInterface = nullptr;
        m_fias->Stop();
        m_fias.reset();
    }
    m_encoderService.Stop();
    if (m_driver) {
        m_driver->ClosePort();
        Doorlock = nullptr;
        m_driver.reset();
    }
    CloseKeyJournal();
    CloseDoorlockRecordManager();
    LogFile = nullptr;
    m_log.reset();
    SysOption = nullptr;
    m_sysOption.reset();
    Option = nullptr;
    m_option.reset();
}
