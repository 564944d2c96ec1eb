/*
 * Turns an allow-list text into ranges (a family, 16 address bytes and a prefix length) and tests
 * client addresses against them. parse splits the text on commas and semicolons, checks each entry
 * with asio and from_chars, and folds IPv4-mapped entries into IPv4 ranges. allows unmaps the
 * client the same way, so a mapped client and a range written as plain IPv4 meet. Text of only
 * blanks leaves m_allowAll true.
 */
#include "platform/AddressFilter.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

std::string_view trimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Compares whole bytes first, then the leading bits of the next byte. For prefix 20: whole is 2,
// rest is 4, and byte 2 is masked with 0xF0. A prefix of 32 or 128 returns at rest == 0, before
// reading past the address.
bool prefixMatches(const uint8_t* a, const uint8_t* b, int prefix) {
    const int whole = prefix / 8;
    for (int i = 0; i < whole; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    const int rest = prefix % 8;
    if (rest == 0) {
        return true;
    }
    // For rest 4, 0xFF << 4 is 0xFF0, which the cast cuts to 0xF0.
    const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

AddressFilterError badEntry(std::string_view entry) {
    return AddressFilterError("AllowedClients: \"" + std::string(entry) +
                              "\" is not an IPv4 or IPv6 address or CIDR range.");
}

} // namespace

asio::ip::address AddressFilter::unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

AddressFilter AddressFilter::parse(std::string_view text) {
    AddressFilter filter;
    // Only blank text allows everyone; from here on a list that yields no range throws at the end.
    if (trimBlanks(text).empty()) {
        return filter;
    }
    filter.m_allowAll = false;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(",;");
        const std::string_view entry = trimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Skips empty pieces such as the middle of "a,,b"; a text made only of separators ends
        // with no range.
        if (entry.empty()) {
            continue;
        }

        const std::size_t slash = entry.find('/');
        const std::string addressText(entry.substr(0, slash));
        // Scope ids ("%eth0") are refused: a range is about addresses, not interfaces.
        if (addressText.find('%') != std::string::npos) {
            throw badEntry(entry);
        }
        asio::error_code error;
        asio::ip::address address = asio::ip::make_address(addressText, error);
        if (error) {
            throw badEntry(entry);
        }
        const int bits = address.is_v4() ? 32 : 128;
        // Without a slash the entry is one address: every bit must match.
        int prefix = bits;
        if (slash != std::string_view::npos) {
            const std::string_view digits = entry.substr(slash + 1);
            const auto [last, parseError] =
                std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            // from_chars accepts a leading minus, so "-1" passes parsing and is refused by the
            // range check; "8x" is refused because not every digit was used.
            if (digits.empty() || parseError != std::errc() ||
                last != digits.data() + digits.size() || prefix < 0 || prefix > bits) {
                throw badEntry(entry);
            }
        }

        Range range;
        // A mapped entry (::ffff:10.0.0.0/104) is the IPv4 range it names.
        if (address.is_v6() && address.to_v6().is_v4_mapped() && prefix >= 96) {
            address = unmapped(address);
            prefix -= 96;
        }
        range.v4 = address.is_v4();
        range.prefix = prefix;
        if (range.v4) {
            const auto bytes = address.to_v4().to_bytes();
            std::copy(bytes.begin(), bytes.end(), range.bytes.begin());
        } else {
            range.bytes = address.to_v6().to_bytes();
        }
        filter.m_ranges.push_back(range);
    }
    if (filter.m_ranges.empty()) {
        throw AddressFilterError("AllowedClients holds no address.");
    }
    return filter;
}

bool AddressFilter::allows(const asio::ip::address& client) const {
    if (m_allowAll) {
        return true;
    }
    const asio::ip::address address = unmapped(client);
    std::array<uint8_t, 16> bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        bytes = address.to_v6().to_bytes();
    }
    for (const Range& range : m_ranges) {
        // The family must match, so an IPv4 range never tests an IPv6 client's bytes.
        if (range.v4 == address.is_v4() &&
            prefixMatches(range.bytes.data(), bytes.data(), range.prefix)) {
            return true;
        }
    }
    return false;
}
