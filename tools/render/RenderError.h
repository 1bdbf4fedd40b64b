#pragma once

#include <stdexcept>
#include <string>

// A failure that ends a render: bad arguments, an unreadable or unsuitable file, an output that
// cannot be written, a state the processor refuses, noise that cannot be learned from. The
// message is one line, written for the user, without the program's name in front of it; main
// prints it and exits with status 2.
class RenderError : public std::runtime_error
{
public:
    explicit RenderError (const std::string& message) : std::runtime_error (message) {}
};
