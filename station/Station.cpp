/*
 * Brings the station up in a fixed order and takes it down in the reverse order: first the
 * options, system options and daily log from the data folder, then the encoder library, the
 * driver's port and the encoder service. Each owned object is published through a global pointer,
 * and Stop clears that pointer before destroying the object. Every failure in Start ends in Stop
 * and a return of 1.
 */
#include "Station.h"

#include "BaseDoorlockUnit.h"
#include "EncoderLibrary.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "SysOptionUnit.h"
#include "platform/DataFolder.h"
#include "platform/DateTime.h"
#include "platform/ProgramFolder.h"

Station::Station() = default;

// Stop also runs here, so a station destroyed while serving still closes its service, port and
// log.
Station::~Station() {
    Stop();
}

int Station::Start(const Tell& tell) {
    const std::string folder = dataFolder();
    m_option = std::make_unique<TOption>(folder + "Option.ini");
    Option = m_option.get();
    m_option->Load();
    m_sysOption = std::make_unique<TSysOption>(folder + "Option.ini");
    SysOption = m_sysOption.get();
    m_sysOption->Load();
    // The log takes SysOption, so the system options must be loaded before it is made; its file is
    // named by today's date in yyyymmdd form plus .LOG.
    m_log =
        std::make_unique<TLogFile>(folder + formatDateTime("yyyymmdd", now()) + ".LOG", SysOption);
    LogFile = m_log.get();
    m_log->DeleteOldLogs();

    if (!EncoderLibrary::LoadBesideProgram(tell)) {
        Stop();
        return 1;
    }
    const std::string library = programFolder() + "QJLOCKSDK_R7.dll";
    const std::string simulation = EncoderLibrary::SimulationNote();
    if (!simulation.empty()) {
        WriteLog("发卡器动态库是模拟的：" + library + "（" + simulation + "）");
        tell("the encoder library " + library +
             " is a simulation, not the encoder maker's: " + simulation +
             ". Put the maker's QJLOCKSDK_R7.dll in its place to drive a real "
             "encoder.");
    }

    m_driver = std::make_unique<TQJR7Doorlock>();
    Doorlock = m_driver.get();
    m_driver->OpenPort();

    if (!EncoderService::Wanted(*m_sysOption)) {
        const std::string message =
            "发卡器服务无法启动：EncoderServicePort is not set ([SysOption] in Option.ini).";
        WriteLog(message);
        tell(message);
        Stop();
        return 1;
    }
    // An empty text means the service started; any other text is the reason it did not, and it is
    // passed to tell.
    const std::string problem = m_service.Start(*m_sysOption, folder);
    if (!problem.empty()) {
        tell(problem);
        Stop();
        return 1;
    }
    tell("serving the encoder to the hub on port " +
         std::to_string(m_sysOption->EncoderServicePort) + "; data folder " + folder);
    return 0;
}

void Station::Stop() {
    m_service.Stop();
    if (m_driver) {
        m_driver->ClosePort();
        Doorlock = nullptr;
        m_driver.reset();
    }
    LogFile = nullptr;
    m_log.reset();
    SysOption = nullptr;
    m_sysOption.reset();
    Option = nullptr;
    m_option.reset();
}
