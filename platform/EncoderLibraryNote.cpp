/*
 * Builds the start-up notice a program prints when its encoder library is the simulation.
 */
#include "platform/EncoderLibraryNote.h"

std::string simulationNotice(const std::string& program, const std::string& note) {
    return program + ": notice: the encoder library is a simulation (" + note +
           "); put the encoder maker's library in its place to drive a real encoder";
}
