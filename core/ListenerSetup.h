#pragma once
// Thread-safety: called on the main thread while the listeners are not running; the notices it
// installs run on the listener's threads and only write to the log.

#include "platform/TcpServer.h"

#include <string>

class TSysOption;

// Applies the settings every PMS listener shares: ListenAddress, AllowedClients,
// MaxConnections and IdleTimeoutSeconds, and logs what the listener refuses ("拒绝连接：ADDRESS",
// "连接数已满", failed TLS handshakes). Throws TcpError for a malformed AllowedClients, so that
// the listener is never started with a list it does not understand.
void ConfigureListener(TcpServer& server, const TSysOption& option);

// Configures `server` as the TLS listener on TlsPortNo with TlsCertificate, TlsPrivateKey and
// TlsClientCA (relative paths taken from `programFolder`). Throws TcpError with a clear message
// when a file is missing, unreadable, malformed, a key that does not match, or readable by other
// users; the key's contents never appear in it.
void ConfigureTlsListener(TcpServer& server, const TSysOption& option,
                          const std::string& programFolder);

// Configures `server` as the encoder service on EncoderServicePort: the shared settings above,
// and with EncoderServiceTls the TLS listener's files. Throws TcpError with a clear message like
// ConfigureTlsListener (the caller says which listener it is about), also when neither
// AllowedClients nor EncoderServiceTls with TlsClientCA keeps strangers out.
void ConfigureEncoderServiceListener(TcpServer& server, const TSysOption& option,
                                     const std::string& programFolder);
