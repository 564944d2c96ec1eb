#pragma once
// Thread-safety: called on a connection's own thread, any number of connections at once.

class TcpConnection;

// One request cycle of a PMS connection, the body of the listener's execute event: reads one
// request (at most 16384 bytes before its NUL), decodes it, hands it to a fresh
// TDoorlockMessageHandler (with LogClientAddress on, the client's "客户端：ADDRESS:PORT" is logged
// first), and then closes the connection unless KeepConnection is set. An
// error while reading or handling closes the connection all the same and is passed on to the
// listener, which ends the connection's thread without sending, logging or showing anything.
void ServeConnectionRequest(TcpConnection& connection);
