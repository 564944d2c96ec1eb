#include "platform/PasswordPrompt.h"

#include <cstdio>
#include <io.h>
#include <iostream>
#include <windows.h>

namespace {

// Echo off on the console for as long as it lives; the old mode comes back in every case.
class EchoOff {
public:
    EchoOff() : m_input(::GetStdHandle(STD_INPUT_HANDLE)) {
        if (::GetConsoleMode(m_input, &m_saved)) {
            m_active = ::SetConsoleMode(m_input, m_saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        }
    }
    ~EchoOff() {
        if (m_active) {
            ::SetConsoleMode(m_input, m_saved);
            // The line end that was not echoed.
            std::fputs("\n", stderr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    HANDLE m_input;
    DWORD m_saved = 0;
    bool m_active = false;
};

} // namespace

bool inputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<std::string> readPasswordLine(const std::string& prompt) {
    std::string line;
    if (inputIsTerminal()) {
        EchoOff quiet;
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        if (!std::getline(std::cin, line)) {
            return std::nullopt;
        }
    } else if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}
