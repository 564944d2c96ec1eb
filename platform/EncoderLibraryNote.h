#pragma once
// Thread-safety: any thread.

#include <string>

// What the encoder library loaded into this process says of itself when it is our simulation
// (its export DoorlockSimulatedEncoder, which the maker's library does not have); empty for the
// maker's library. A hotel must never take a simulated card, which opens no door, for a real one.
std::string simulatedEncoderNote();

// The line a program says at its start when the library is the simulation:
// "PROGRAM: notice: the encoder library is a simulation (NOTE); ...". The "notice:" marks it as
// no error, for whoever watches the program's start.
std::string simulationNotice(const std::string& program, const std::string& note);
