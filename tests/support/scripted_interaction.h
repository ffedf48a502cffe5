#pragma once

// Answers the library's questions as a test scripts them, and records what was asked.

#include "platform/user_interaction.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace oxel::test {

class ScriptedInteraction : public UserInteraction {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool Confirm(const std::string& question) override {
        questions.push_back(question);
        return confirm;
    }
    std::optional<std::string> AskText(const std::string&, const std::string&,
                                       const std::string& initial) override {
        proposed = initial;
        return textAnswer;
    }
    std::optional<LoginCredentials> AskLogin() override {
        ++loginDialogs;
        if (logins.empty()) {
            return std::nullopt;
        }
        auto answer = logins.front();
        logins.pop_front();
        return answer;
    }
    void TerminateApplication() override {
        UserInteraction::TerminateApplication();
        ++terminations;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool confirm = false;                  ///< the answer to every question
    std::optional<std::string> textAnswer; ///< the input box's answer; none: Cancel
    std::string proposed;                  ///< what the last input box proposed
    std::deque<std::optional<LoginCredentials>> logins;
    int loginDialogs = 0;
    int terminations = 0;
};

} // namespace oxel::test
