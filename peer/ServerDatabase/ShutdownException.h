#pragma once
// Thrown by a catalogue import's parsing handler when the file server must
// shut down: it ends the parse at once, and the import fails.

#include <stdexcept>

class ShutdownException : public std::runtime_error {
public:
    ShutdownException() : std::runtime_error("the file server is shutting down") {}
};
