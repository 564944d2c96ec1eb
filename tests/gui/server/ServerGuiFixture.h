#pragma once
// Thread-safety: one test thread.

#include "BaseDoorlockUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJR7DoorlockUnit.h"
#include "ServerProcess.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// The process-wide objects of the server as start-up makes them, over a temporary program
// folder: settings from its Option.ini, its log, its Client.mdb (absent unless a test puts one
// there) and the real driver on the simulated encoder kept in the same folder. The listener
// takes any free port.
class ServerGuiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
        loadSettings();
        OpenDoorlockRecordManager(m_folder.path());
        m_driver = std::make_unique<TQJR7Doorlock>();
        m_driver->OpenPort();
        Doorlock = m_driver.get();
    }

    void TearDown() override {
        if (m_driver) {
            m_driver->ClosePort();
        }
        Doorlock = nullptr;
        m_driver.reset();
        CloseDoorlockRecordManager();
        LogFile = nullptr;
        m_log.reset();
        SysOption = nullptr;
        Option = nullptr;
        m_sysOption.reset();
        m_option.reset();
        ::unsetenv("ENCODER_SIM_DIR");
    }

    // Loads both settings objects afresh from the folder's Option.ini, as a restart does, with a
    // log that reads its switch from the new settings.
    void loadSettings() {
        m_option = std::make_unique<TOption>(m_folder.file("Option.ini"));
        m_option->Load();
        Option = m_option.get();
        m_sysOption = std::make_unique<TSysOption>(m_folder.file("Option.ini"));
        m_sysOption->Load();
        // Port 0 turns the plain listener off.
        m_sysOption->DoorlockPortNo = freeTcpPort();
        SysOption = m_sysOption.get();
        m_log = std::make_unique<TLogFile>(m_folder.file("20240501.LOG"), SysOption);
        LogFile = m_log.get();
    }

    TempFolder m_folder;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TSysOption> m_sysOption;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TQJR7Doorlock> m_driver;
};
