#pragma once
// Thread-safety: libFuzzer calls the targets on one thread; a FuzzServer is used from it alone.

#include "OptionUnit.h"
#include "SysOptionUnit.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class TLogFile;
class TQJR7Doorlock;

// The server's process-wide objects as a fuzz target serves its inputs with them: the settings,
// the operation log, the records on a copy of the delivered Client.mdb and the driver over the
// simulated encoder library, all in a scratch folder of the target's own; and a loopback listener
// for the inputs' connections. Made once, released in reverse order at exit.
class FuzzServer {
public:
    // `target` names the fuzz target in its findings; `prefix` its scratch folder.
    FuzzServer(const char* target, const char* prefix);
    ~FuzzServer();
    FuzzServer(const FuzzServer&) = delete;
    FuzzServer& operator=(const FuzzServer&) = delete;

    // The scratch folder, with its trailing separator.
    const std::string& folder() const { return m_folder; }
    std::string logFile() const { return m_folder + "fuzz.LOG"; }
    TSysOption& sysOption() { return *m_sysOption; }

    // A blank card on the pad, an empty encoder journal and no log: where every input starts.
    void resetEncoderAndLog();

    // A connected pair over loopback: the client's end and the server's end.
    std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> connect();

private:
    std::string m_folder;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TSysOption> m_sysOption;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TQJR7Doorlock> m_doorlock;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor{m_io};
    std::uint32_t m_nextSource = 0; // the host part of the next client's loopback address
};
