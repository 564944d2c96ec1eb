#pragma once
// Thread-safety: an object is used by one thread at a time; every call reads (and a write
// rewrites) the file afresh, as the Windows profile functions do.

#include <cstdint>
#include <stdexcept>
#include <string>

// Raised when the file system refuses a write: "Unable to write to <path>".
class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Windows-style INI file kept in GBK: section and key names match without regard to letter
// case, blanks around a value are not part of it, and a write changes only the line of its key
// (a new key goes to the end of its section, a new section to the end of the file).
// Texts given and returned are UTF-8.
class IniFile {
public:
    explicit IniFile(std::string fileName);

    const std::string& fileName() const { return m_fileName; }

    // A present empty value is the empty text; a missing key gives the default. At most 2047
    // characters are read.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Decimal, or hexadecimal after "0x"/"0X" (longer than two characters); anything that is
    // not a valid 32-bit integer gives the default.
    int32_t readInteger(const std::string& section, const std::string& key,
                        int32_t defaultValue) const;
    // Read as an integer; any value other than 0 is true.
    bool readBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // Each write throws IniWriteError when the file cannot be written.
    void writeString(const std::string& section, const std::string& key, const std::string& value);
    void writeInteger(const std::string& section, const std::string& key, int32_t value);
    void writeBool(const std::string& section, const std::string& key, bool value);

    // Whether a key is present in the file.
    bool valueExists(const std::string& section, const std::string& key) const;

private:
    std::string m_fileName;
};
