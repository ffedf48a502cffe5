/*
 * Keeps one process-wide pointer to the installed interaction, which points to a console
 * implementation until another is installed.
 */
#include "platform/user_interaction.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace oxel {
namespace {

class ConsoleInteraction : public UserInteraction {
public:
    // Only ShowMessage is overridden; every other call gets the base class's answer.
    void ShowMessage(const std::string& text) override { std::cerr << text << '\n'; }
};

UserInteraction& DefaultInteraction() {
    static ConsoleInteraction console;
    return console;
}

UserInteraction*& Installed() {
    // Function-local statics are built on first use, so the default exists before any install or
    // query.
    static UserInteraction* installed = &DefaultInteraction();
    return installed;
}

} // namespace

void UserInteraction::ProcessPendingEvents() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

UserInteraction& CurrentInteraction() {
    return *Installed();
}

void InstallInteraction(UserInteraction* interaction) {
    // Only the pointer is kept, so the caller must keep the object alive while it is installed.
    Installed() = interaction ? interaction : &DefaultInteraction();
}

} // namespace oxel
