#pragma once
// Thread-safety: parse from any thread; a filter once made is read-only, so allows() may be
// called from any number of threads at once.

#include <asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

// A malformed allow-list; the message names the entry and is shown to the operator.
class AddressFilterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which client addresses the listener lets in: single addresses and CIDR ranges, IPv4 and IPv6.
// An IPv4 client that reaches an IPv6 listener arrives as an IPv4-mapped address
// (::ffff:a.b.c.d); it is matched as the IPv4 address it is.
class AddressFilter {
public:
    // Lets every client in.
    AddressFilter() = default;

    // Entries separated by commas or semicolons, blanks around them ignored: "192.168.1.20",
    // "10.0.0.0/8", "fe80::/10". Empty text (or only blanks) lets every client in. Any entry that
    // is not an address or a range, and text that holds separators but no entry at all, throws
    // AddressFilterError: a mistyped list must never end up allowing everyone.
    static AddressFilter parse(std::string_view text);

    bool allowsAll() const { return m_allowAll; }
    bool allows(const asio::ip::address& client) const;

    // The address as it is logged: an IPv4-mapped IPv6 address as plain IPv4.
    static asio::ip::address unmapped(const asio::ip::address& address);

private:
    struct Range {
        bool v4 = false;
        std::array<uint8_t, 16> bytes{}; // the first 4 for IPv4
        int prefix = 0;                  // leading bits that must match
    };

    bool m_allowAll = true;
    std::vector<Range> m_ranges;
};
