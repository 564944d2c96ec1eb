#pragma once
// Thread-safety: any thread; it reads the process-wide driver and the FIAS interface, which
// stay in place while the listeners run.

#include <optional>
#include <string>
#include <vector>

class TBaseDoorlock;
class TRemoteDoorlock;

// The encoders the JSON API can reach: this server's own ("local") and, with an encoder file,
// each one it lists, by the name it gives them.
class EncoderDirectory {
public:
    struct Encoder {
        std::string Name;  // "local", or the name as the encoder file spells it
        std::string Where; // "local", or the station's "HOST:PORT" ("tls://HOST:PORT")
        TBaseDoorlock* Doorlock = nullptr;
        TRemoteDoorlock* Remote = nullptr; // a station's driver; null for this server's own
    };

    // "local" first, then the stations' encoders of the encoder file in its order (a name the
    // file gives this server's own encoder finds "local").
    static std::vector<Encoder> List();
    // The encoder a request names: "local" or a name of the encoder file, letter case aside.
    static std::optional<Encoder> Find(const std::string& name);
    // Whether this server's own encoder is one the hotel uses: always without an encoder file;
    // with one, when the file lists it.
    static bool LocalInUse();
};
