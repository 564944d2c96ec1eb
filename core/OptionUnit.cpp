/*
 * Holds the encoder settings of the DoorlockOption section behind one mutex, so the window thread
 * can change them while connection threads read them. Load reads all four keys, using defaults for
 * missing ones, and swaps them in under a single lock. Save copies them out under the lock and
 * writes the file outside it. The index methods map stored names to the encoder's numbers.
 */
#include "OptionUnit.h"

#include "platform/IniFile.h"

namespace {
const std::string Section = "DoorlockOption";
}

TOption* Option = nullptr;

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

// Returns a copy taken under the lock, so the caller's string stays valid when another thread sets
// a new value.
std::string TOption::PortName() const {
    std::lock_guard lock(m_mutex);
    return m_portName;
}

std::string TOption::VerIDName() const {
    std::lock_guard lock(m_mutex);
    return m_verIDName;
}

int32_t TOption::AuthCode() const {
    std::lock_guard lock(m_mutex);
    return m_authCode;
}

std::string TOption::CardTypeName() const {
    std::lock_guard lock(m_mutex);
    return m_cardTypeName;
}

void TOption::SetPortName(const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_portName = value;
}

void TOption::SetVerIDName(const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_verIDName = value;
}

void TOption::SetAuthCode(int32_t value) {
    std::lock_guard lock(m_mutex);
    m_authCode = value;
}

void TOption::SetCardTypeName(const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_cardTypeName = value;
}

void TOption::Load() {
    const IniFile ini(FileName);
    std::string portName = ini.readString(Section, "PortName", "COM1");
    std::string verIDName = ini.readString(Section, "VerIDName", "P3版");
    const int32_t authCode = ini.readInteger(Section, "AuthCode", 0);
    std::string cardTypeName = ini.readString(Section, "CardTypeName", "57卡");

    // The file is read before locking, so readers never wait on disk and see either all four old
    // values or all four new ones.
    std::lock_guard lock(m_mutex);
    m_portName = std::move(portName);
    m_verIDName = std::move(verIDName);
    m_authCode = authCode;
    m_cardTypeName = std::move(cardTypeName);
}

void TOption::Save() const {
    std::string portName;
    std::string verIDName;
    int32_t authCode = 0;
    std::string cardTypeName;
    {
        std::lock_guard lock(m_mutex);
        portName = m_portName;
        verIDName = m_verIDName;
        authCode = m_authCode;
        cardTypeName = m_cardTypeName;
    }
    IniFile ini(FileName);
    ini.writeString(Section, "PortName", portName);
    ini.writeString(Section, "VerIDName", verIDName);
    ini.writeInteger(Section, "AuthCode", authCode);
    ini.writeString(Section, "CardTypeName", cardTypeName);
}

int TOption::LockVersionIndex() const {
    const std::string name = VerIDName();
    if (name == "PA版") {
        return 1;
    }
    if (name == "P9版") {
        return 2;
    }
    return 0;
}

int TOption::CardTypeIndex() const {
    return CardTypeName() == "EM卡" ? 1 : 0;
}
