#include "platform/AddressFilter.h"
#include "platform/OncePerInterval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

asio::ip::address at(const std::string& text) {
    return asio::ip::make_address(text);
}

TEST(AddressFilter, matchesAddressesRangesAndMappedClients) {
    struct Case {
        std::string list;
        std::string client;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"", "203.0.113.9", true},
        {"   ", "2001:db8::1", true},
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20", "192.168.1.21", false},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.0", false},
        {"192.168.1.77/24", "192.168.1.3", true}, // host bits beyond the prefix do not matter
        {"10.0.0.0/9", "10.127.255.255", true},
        {"10.0.0.0/9", "10.128.0.0", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "::1", false}, // an IPv4 range never lets an IPv6 client in
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"fe80::/10", "fe80::1234", true},
        {"fe80::/10", "fec0::1", false},
        {"2001:db8::/127", "2001:db8::1", true},
        {"2001:db8::/127", "2001:db8::2", false},
        // An IPv4 client on an IPv6 listener arrives mapped and matches its IPv4 entry.
        {"127.0.0.2", "::ffff:127.0.0.2", true},
        {"127.0.0.0/30", "::ffff:127.0.0.4", false},
        // A mapped entry is the IPv4 range it names.
        {"::ffff:10.0.0.0/104", "10.1.2.3", true},
        {"::ffff:10.0.0.0/104", "11.1.2.3", false},
        // Lists: both separators, blanks and empty entries.
        {" 10.0.0.1 ;; 10.0.0.2 ,\t::1 ,", "10.0.0.2", true},
        {" 10.0.0.1 ;; 10.0.0.2 ,\t::1 ,", "::1", true},
        {" 10.0.0.1 ;; 10.0.0.2 ,\t::1 ,", "10.0.0.3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressFilter::parse(c.list).allows(at(c.client)), c.allowed)
            << "\"" << c.list << "\" with " << c.client;
    }
}

TEST(AddressFilter, refusesEveryMalformedEntryNamingIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.300", "\"127.0.0.300\""},
        {"10.0.0.1, 10.0.0.0/33", "\"10.0.0.0/33\""},
        {"::1/129", "\"::1/129\""},
        {"10.0.0.0/", "\"10.0.0.0/\""},
        {"10.0.0.0/-1", "\"10.0.0.0/-1\""},
        {"10.0.0.0/8x", "\"10.0.0.0/8x\""},
        {"10.0.0.0/ 8", "\"10.0.0.0/ 8\""},
        {"pms.hotel.local", "\"pms.hotel.local\""},
        {"10.0.0.1 10.0.0.2", "\"10.0.0.1 10.0.0.2\""}, // blanks do not separate
        {"10.0.0.*", "\"10.0.0.*\""},
        {"fe80::1%eth0", "\"fe80::1%eth0\""},
        {"*", "\"*\""},
        {" ; , ", "holds no address"},
    };
    for (const auto& [list, named] : cases) {
        try {
            AddressFilter::parse(list);
            ADD_FAILURE() << "\"" << list << "\" was taken";
        } catch (const AddressFilterError& error) {
            EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
        }
    }
}

TEST(OncePerInterval, admitsEachKeyOncePerIntervalWithinItsCapacity) {
    OncePerInterval limiter(60s, 2);
    const auto start = OncePerInterval::Clock::time_point() + 1h;
    EXPECT_TRUE(limiter.admit("a", start));
    EXPECT_FALSE(limiter.admit("a", start + 59s));
    EXPECT_TRUE(limiter.admit("b", start + 1s));
    // Full of keys still within their minute: a third is not admitted, so memory stays bounded.
    EXPECT_FALSE(limiter.admit("c", start + 2s));
    EXPECT_TRUE(limiter.admit("a", start + 60s));
    // Once "b" has expired it makes room.
    EXPECT_TRUE(limiter.admit("c", start + 61s));
    EXPECT_FALSE(limiter.admit("c", start + 62s));
}

} // namespace
