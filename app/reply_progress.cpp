/*
 * For the lifetime of a ReplyProgress, replaces a socket's read-progress handler, saving the old
 * flag and handler and restoring both in the destructor. Show opens a percent dialog once a
 * message of ShownFrom bytes or more is announced, and drops it when a smaller or ending message
 * comes.
 */
#include "app/reply_progress.h"

#include "platform/user_interaction.h"

#include <algorithm>

namespace oxel::app {

namespace {

constexpr int percent = 100;

} // namespace

ReplyProgress::ReplyProgress(TOxelClientSocket& socket)
    : m_socket(socket), m_savedProgressBar(socket.ProgressBar),
      m_savedHandler(std::move(socket.OnReadProgress)) {
    m_socket.ProgressBar = true;
    m_socket.OnReadProgress = [this](std::int64_t expected, std::int64_t received) {
        Show(expected, received);
    };
}

ReplyProgress::~ReplyProgress() {
    m_socket.ProgressBar = m_savedProgressBar;
    m_socket.OnReadProgress = std::move(m_savedHandler);
}

void ReplyProgress::Show(std::int64_t expected, std::int64_t received) {
    // (0, 0) marks the end of a message, sent or received.
    if (expected < ShownFrom) {
        // Resetting the pointer destroys the dialog, so it closes at the end of each large
        // message.
        m_view.reset();
        return;
    }
    if (!m_view) {
        m_view = CurrentInteraction().ShowProgressDialog(percent, "Transfer in progress", false);
    }
    if (m_view) {
        // received is capped at expected before scaling: 1.5 MB of an expected 3 MB gives 50. Here
        // expected is at least ShownFrom, so the division is never by zero.
        m_view->SetPosition(static_cast<int>(std::min(received, expected) * percent / expected));
    }
}

} // namespace oxel::app
