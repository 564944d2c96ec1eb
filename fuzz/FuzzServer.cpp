/*
 * Builds the server's process-wide objects in a scratch folder, with a loopback listener, and
 * hands out connected socket pairs for the inputs. The constructor sets each global only once its
 * object is made, and the destructor clears each global before releasing its object, in reverse
 * order. resetEncoderAndLog clears the per-input files between inputs.
 */
#include "FuzzServer.h"

#include "DoorlockRecordManagerUnit.h"
#include "FuzzScratch.h"
#include "LogFileUnit.h"
#include "QJR7DoorlockUnit.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

FuzzServer::FuzzServer(const char* target, const char* prefix)
    : m_folder(makeScratchFolder(target, prefix)) {
    // The encoder library keeps the simulated encoder in the scratch folder.
    ::setenv("ENCODER_SIM_DIR", m_folder.c_str(), 1);
    // The records run on a copy, leaving the delivered database untouched; copy_file throws when
    // the copy fails.
    std::filesystem::copy_file(std::string(DOORLOCK_PROGRAM_FOLDER) + "Client.mdb",
                               m_folder + "Client.mdb");

    m_option = std::make_unique<TOption>(m_folder + "Option.ini");
    Option = m_option.get();
    m_sysOption = std::make_unique<TSysOption>(m_folder + "Option.ini");
    SysOption = m_sysOption.get();
    // The log takes the system options, so those must be made first.
    m_log = std::make_unique<TLogFile>(logFile(), m_sysOption.get());
    LogFile = m_log.get();
    OpenDoorlockRecordManager(m_folder);
    if (!DoorlockRecordManager->Connection().isOpen()) {
        fuzzFinding(target, "Client.mdb does not open", m_folder);
    }
    m_doorlock = std::make_unique<TQJR7Doorlock>();
    if (!m_doorlock->OpenPort()) {
        fuzzFinding(target, "the simulated encoder does not open", m_folder);
    }
    Doorlock = m_doorlock.get();

    m_acceptor.open(asio::ip::tcp::v4());
    // Port 0 lets the system choose a free port, which connect reads back through local_endpoint.
    m_acceptor.bind({asio::ip::address_v4::loopback(), 0});
    m_acceptor.listen();
}

FuzzServer::~FuzzServer() {
    Doorlock = nullptr;
    m_doorlock.reset();
    CloseDoorlockRecordManager();
    LogFile = nullptr;
    m_log.reset();
    SysOption = nullptr;
    m_sysOption.reset();
    Option = nullptr;
    m_option.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void FuzzServer::resetEncoderAndLog() {
    std::error_code ignored;
    std::filesystem::remove(m_folder + "EncoderSim.ini", ignored); // blank card on the pad
    std::filesystem::remove(m_folder + "EncoderSim.log", ignored);
    std::filesystem::remove(logFile(), ignored);
}

std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> FuzzServer::connect() {
    asio::ip::tcp::socket client(m_io);
    client.open(asio::ip::tcp::v4());
    // Each connection from another loopback address: at thousands of inputs a second the closed
    // connections waiting out TIME_WAIT would otherwise use up the ports of one.
    m_nextSource = m_nextSource % 0x00FFFFFDu + 1;
    client.bind({asio::ip::address_v4(0x7F000000u + m_nextSource), 0});
    client.connect(m_acceptor.local_endpoint());
    return {std::move(client), m_acceptor.accept()};
}
