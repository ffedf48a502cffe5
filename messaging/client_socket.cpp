/*
 * A Qt TCP client for the server's message protocol. TransmitLine frames a string line, checks its
 * size and encodes it, then sends it plainly or wrapped as an HTTP request; for the blocking
 * client it may instead queue it for BlockingExchange. Received bytes go through the message stack
 * into HandleQueuedMessages, which decodes and handles each message in turn. A non-blocking
 * request waits in WaitForReply until EndWait or the time limit. A handler failure for the
 * requesting dataset, or a connection failure, becomes the exception that request throws. Every
 * socket signal runs through Deliver, and the destructor tells each ClientSocketRef that the
 * socket is gone.
 */
#include "messaging/client_socket.h"

#include "dataset/custom_data_set.h"
#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "messaging/address_prompt.h"
#include "messaging/client_data_set_link.h"
#include "messaging/http_request.h"
#include "messaging/protocol_numbers.h"
#include "messaging/status_bar.h"
#include "messaging/string_line.h"
#include "platform/application_errors.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/scope_guard.h"
#include "platform/user_interaction.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <utility>

namespace oxel {

namespace {

// These are the anchor timer's delay before reconnecting, and the bound on the connect and
// disconnect waits when no time limit is set.
constexpr int anchorReconnectMs = 500;
constexpr int connectBoundMs = 30000;
constexpr std::size_t readChunk = 4096;
constexpr qint64 readBufferBytes = 1024 * 1024;
/// How often a wait inside the handling of a message looks for the reply's bytes.
constexpr int nestedReadIntervalMs = 5;

bool StartsWithLetter(const std::string& text) {
    return !text.empty() &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

/// Pumps events until done() or the time is up.
template <typename Done>
void PumpUntil(Done done, qint64 timeoutMs) {
    // Each round handles pending events except user input for up to 10 ms, then sleeps 1 ms.
    // done() is checked first, so a condition that is already true returns at once.
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace

// Every signal handler runs through here, so an exception never leaves a Qt signal; it goes to the
// application's error handler instead.
template <typename Work>
void TOxelClientSocket::Deliver(Work work) {
    try {
        work();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

TOxelClientSocket::TOxelClientSocket() : m_clientParams(std::make_unique<TOxelParamList>()) {
    CreateSocket();
    // The desktop program puts its address form behind useAddressForm.
    AddressPrompt = [](bool) {
        return AskServerAddress();
    };
}

TOxelClientSocket::~TOxelClientSocket() {
    // Stopping the wait first lets a request that is still waiting return. Disconnecting the
    // signals keeps handlers, which capture this, from running during destruction.
    m_wait.StopWait();
    if (m_socket) {
        // No events reach a socket that is going away.
        m_socket->disconnect();
        m_socket->abort();
    }
    // A holder may let go of another reference while it hears of this one.
    while (!m_references.empty()) {
        // The reference is popped before the call, so a holder that calls Set on this or another
        // reference finds a list without it.
        ClientSocketRef* reference = m_references.back();
        m_references.pop_back();
        reference->SocketGone();
    }
}

// ---- references ----

ClientSocketRef::~ClientSocketRef() {
    Set(nullptr);
}

// Each reference sits in at most one socket's list, and only once: the same socket is a no-op, and
// a change leaves the old list before joining the new one.
void ClientSocketRef::Set(TOxelClientSocket* socket) {
    if (socket == m_socket) {
        return;
    }
    if (m_socket) {
        std::erase(m_socket->m_references, this);
    }
    if (socket) {
        socket->m_references.push_back(this);
    }
    m_socket = socket;
}

void ClientSocketRef::SocketGone() {
    // Cleared directly rather than through Set, since the socket has already taken this reference
    // off its list; the callback then sees an empty reference.
    m_socket = nullptr;
    if (!OnSocketDestroyed) {
        return;
    }
    try {
        OnSocketDestroyed();
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

void TOxelClientSocket::CreateSocket() {
    m_socket = std::make_unique<QTcpSocket>();
    // Bytes wait in the connection rather than pile up here while a large reply arrives.
    m_socket->setReadBufferSize(readBufferBytes);
    QObject::connect(m_socket.get(), &QTcpSocket::connected,
                     [this] { Deliver([this] { OnConnected(); }); });
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected,
                     [this] { Deliver([this] { OnDisconnected(); }); });
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead,
                     [this] { Deliver([this] { OnReadable(); }); });
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred,
                     [this](QAbstractSocket::SocketError error) {
                         Deliver([this, error] { OnSocketError(static_cast<int>(error)); });
                     });
}

// ---- settings and status ----

void TOxelClientSocket::SetSQLDialect(TSQLDialect dialect) {
    m_sqlDialect = dialect;
    Dialect.ApplyPreset(dialect);
}

void TOxelClientSocket::SetStatusBar(StatusBarView* bar) {
    m_statusBar = bar;
    SetAnchorStatus(m_anchorStatus);
}

void TOxelClientSocket::SetAnchorStatus(TClientAnchorStatus status) {
    m_anchorStatus = status;
    const std::string text = StatusText();
    if (OnConnectStatusChange) {
        OnConnectStatusChange(text);
    }
    if (m_statusBar) {
        if (m_statusBar->SimplePanel()) {
            m_statusBar->SetSimpleText(text);
        } else {
            m_statusBar->SetPanelText(0, text);
        }
    }
}

std::string TOxelClientSocket::StatusText() const {
    switch (m_anchorStatus) {
    case TACNoAnchor:
        return "No Connection";
    case TACConnectedToAnchor:
        return Active() ? "Connected to Anchor" : "Disconnected, Anchor Available";
    case TACConnectedToServer:
        return "Connected to Server";
    case TACDisconnectedFromAnchor:
        return "Disconnected from Anchor, attempting to Reconnect";
    case TACDisconnectedFromServer:
        return "Disconnected from Server";
    case TAAnchorReDirect:
        return "Connecting from Anchor to Server " + Address + ":" + std::to_string(Port);
    }
    return {};
}

void TOxelClientSocket::SetTransportMode(int mode) {
    // Kept so that SetActive can give the same mode to the fresh stack of each new connection.
    m_transportMode = mode;
    m_stack.SetTransportMode(mode);
}

// ---- connection life ----

bool TOxelClientSocket::Active() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void TOxelClientSocket::SetActive(bool active) {
    if (!active) {
        // abort drops unsent bytes and closes at once, from any state but unconnected.
        if (m_socket->state() != QAbstractSocket::UnconnectedState) {
            m_socket->abort();
        }
        return;
    }
    // A connection that is already open or in progress is left as it is, so the resets below
    // happen only for a new one.
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    // A new connection starts with an empty receive buffer.
    m_stack = TOxelMessageStack();
    m_stack.SetTransportMode(m_transportMode);
    m_httpResponses.Reset();
    m_newMessage = true;
    m_closingAfterError = false;
    m_connectionError.clear();
    m_socket->connectToHost(QString::fromStdString(Host.empty() ? Address : Host),
                            static_cast<quint16>(Port));
    if (ClientType == ctBlocking && !m_socket->waitForConnected(BlockingTimeout)) {
        // A code that OnSocketError recorded in the range 1 to 19999 is one of ours and gets
        // SocketErrorText. Anything else, including no code, takes Qt's own message.
        const int code = m_lastSocketError;
        m_socket->abort();
        throw ESocketError(code > 0 && code < 20000 ? SocketErrorText(code)
                                                    : m_socket->errorString().toStdString());
    }
}

void TOxelClientSocket::Loaded() {
    // Any connection is closed before the connect action runs.
    SetActive(false);
    switch (ConnectAction) {
    case caNone:
        break;
    case caUseDesignAddress:
        ConnectWithPrompt(true, false);
        break;
    case caFastConnect:
        ConnectWithPrompt(false, false);
        break;
    case caFastConnectCombo:
        ConnectWithPrompt(false, true);
        break;
    case caCustomConnect:
        // Cleared so that only what OnCustomConnect sets counts. It must give an address or host
        // and a non-zero port, or the program shows a message and is asked to end.
        Address.clear();
        Host.clear();
        Port = 0;
        if (OnCustomConnect) {
            OnCustomConnect();
        }
        if ((!Address.empty() || !Host.empty()) && Port != 0) {
            ConnectWithPrompt(true, false);
        } else {
            CurrentInteraction().ShowMessage(
                "The Server Address and Port have not been set properly.");
            CurrentInteraction().TerminateApplication();
        }
        break;
    }
}

bool TOxelClientSocket::ConnectWithPrompt(bool keepAddress, bool useAddressForm) {
    // With keepAddress, the prompt is skipped and the Address already set is used.
    if (!keepAddress && AddressPrompt) {
        Address = AddressPrompt(useAddressForm);
    }
    if (UpperCase(Address).find("LOCAL") != std::string::npos) {
        Address = "127.0.0.1";
    }
    // A name is kept whole as Host, port part included, after any connection is closed; only a
    // numeric address is split.
    if (StartsWithLetter(Address)) {
        SetActive(false);
        Host = Address;
    } else if (const auto colon = Address.find(':'); colon != std::string::npos && colon + 1 > 5) {
        Port = TryStrToInt(Address.substr(colon + 1)).value_or(0);
        Address.erase(colon);
    }
    if (Address.empty() && Host.empty()) {
        return false;
    }
    // Command-line switches may still change the port, address and transport before connecting.
    ApplyCommandLine();
    SetActive(true);
    return true;
}

void TOxelClientSocket::ApplyCommandLine() {
    const CommandLine& line = Arguments;
    // SwitchIndex gives 0 when the switch is absent, and otherwise one past the parameter's index.
    // At most five digits after "Port=" are read, so "Port=123456" gives 12345; only a positive
    // value replaces Port.
    if (const int index = line.SwitchIndex("Port=")) {
        const std::string& parameter = line.Parameters()[static_cast<std::size_t>(index - 1)];
        const auto port =
            TryStrToInt(parameter.substr(std::min<std::size_t>(5, parameter.size()), 5));
        if (port && *port > 0) {
            Port = *port;
        }
    }
    if (line.HasSwitch("HTTP")) {
        SetTransportMode(TransportMode::Http);
    }
    if (line.HasSwitch("ServerProxiedAddress")) {
        ServerProxiedAddress = line.SwitchValue("ServerProxiedAddress");
    }
    if (line.HasSwitch("ServerProxiedPort")) {
        ServerProxiedPort = TryStrToInt(line.SwitchValue("ServerProxiedPort")).value_or(0);
    }
    if (line.HasSwitch("IPAddress")) {
        Address = line.SwitchValue("IPAddress");
    }
    if (line.HasSwitch("Compression")) {
        SetCompression(acOxelZLib);
    }
    if (line.HasSwitch("Login")) {
        AutoLoginDlg = ltLoginDlg;
    }
    if (line.HasSwitch("DesEncrypt") && line.HasSwitch("DesPassword")) {
        SetEncryption(etDESEncrypt);
        SetDESKey(line.SwitchValue("DesPassword"));
    }
    if (StartsWithLetter(Address)) {
        Host = Address;
    }
}

void TOxelClientSocket::DisconnectAndWait() {
    SetActive(false);
    PumpUntil([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; },
              connectBoundMs);
}

void TOxelClientSocket::ConnectAndWait() {
    // A disconnection counted during the wait ends it. The wait itself throws nothing, so the
    // caller checks Active() afterwards.
    const int disconnections = m_disconnections;
    SetActive(true);
    m_lastSocketError = 0;
    // A server that hangs up at once ends the wait as a refusal does.
    PumpUntil(
        [&] { return Active() || m_lastSocketError > 0 || m_disconnections != disconnections; },
        m_wait.TimeLimit > 0 ? qint64{m_wait.TimeLimit} : qint64{connectBoundMs});
}

std::string TOxelClientSocket::SocketErrorText(int code) const {
    const char* text = code == 10053   ? resConnectionAborted
                       : code == 10054 ? resConnectionReset
                       : code == 10061 ? resConnectionRefused
                                       : resNetworkUnreachable;
    return Format("%s at %s on Port:%d", text, Address.c_str(), Port);
}

void TOxelClientSocket::OnConnected() {
    if (OnConnect) {
        OnConnect();
    }
    // OnSocketError reads this flag to tell a reset connection from an unreachable network.
    m_wasConnected = true;
    SetAnchorStatus(TACConnectedToServer);
    // Requests queued while the tunnel was closed go now.
    if (m_transportMode == TransportMode::Http && ClientType != ctBlocking) {
        std::vector<std::string> queued;
        // The queue is swapped out before sending, so it is empty whatever SendBytes does.
        queued.swap(m_outQueue);
        for (const std::string& request : queued) {
            SendBytes(request);
        }
    }
    // The blocking client's connection lasts a single exchange, and it skips this step.
    if (ClientType != ctBlocking) {
        ConnectedStep();
    }
}

void TOxelClientSocket::ConnectedStep() {
    if (ApplicationName.empty()) {
        ApplicationName = QCoreApplication::applicationFilePath().section('/', -1).toStdString();
    }
    RunLogin();
    // The loop iterates a copy, so it stays valid if a reopen changes m_attached.
    for (ClientDataSetLink* dataSet : std::vector<ClientDataSetLink*>(m_attached)) {
        if (dataSet->WaitingForConnect()) {
            dataSet->ReopenAfterConnect();
        }
    }
    if (Active() && m_transportMode == 0) {
        PostServerInfoRequest(ServerInfoKind::Version, "");
    }
    if (AutoLoginDlg == ltNoChallenge) {
        MetaDataCacheStep();
    }
}

void TOxelClientSocket::OnDisconnected() {
    ++m_disconnections;
    // What arrived before the close is read first: a last reply, or the bytes that explain why
    // the server went.
    if (ClientType != ctBlocking && m_socket->bytesAvailable() > 0) {
        Deliver([this] { OnReadable(); });
    }
    if (OnDisconnect) {
        OnDisconnect();
    }
    SetAnchorStatus(TACDisconnectedFromServer);
    EndWait();
    if (!m_savedAnchor.empty()) {
        SetAnchorStatus(TACConnectedToAnchor);
        // m_savedAnchor holds "address:port". Without a colon, the whole text is both the address
        // and the port text, so Port changes only if that text parses as a number.
        const auto colon = m_savedAnchor.find(':');
        Address = m_savedAnchor.substr(0, colon);
        Port = TryStrToInt(m_savedAnchor.substr(colon + 1)).value_or(Port);
        // The timer is made once and reused: each disconnection while an anchor is saved
        // reconnects after 500 ms.
        if (!m_anchorTimer) {
            m_anchorTimer = std::make_unique<QTimer>();
            m_anchorTimer->setSingleShot(true);
            QObject::connect(m_anchorTimer.get(), &QTimer::timeout,
                             [this] { Deliver([this] { SetActive(true); }); });
        }
        m_anchorTimer->start(anchorReconnectMs);
    }
    // The flag is read and cleared here, so the close that FailConnection makes does not throw.
    const bool closedByUs = m_closingAfterError;
    m_closingAfterError = false;
    if (!OnDisconnect && ClientType == ctNonBlocking && !closedByUs) {
        // Thrown into Deliver, which passes it to the application's error handler.
        throw EOxelConnectException("Disconnected from server!");
    }
}

void TOxelClientSocket::OnSocketError(int qtError) {
    const auto error = static_cast<QAbstractSocket::SocketError>(qtError);
    if (error == QAbstractSocket::RemoteHostClosedError) {
        return; // an orderly close: the disconnection handles it
    }
    // The Qt error maps to a code that SocketErrorText knows. A network error counts as a reset
    // once the socket has connected, and as unreachable before that.
    int code = 0;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        code = 10061;
        break;
    case QAbstractSocket::HostNotFoundError:
        code = 10065;
        break;
    case QAbstractSocket::NetworkError:
        code = m_wasConnected ? 10054 : 10065;
        break;
    case QAbstractSocket::SocketTimeoutError:
        code = 10053;
        break;
    default:
        break;
    }
    // Errors without a code of ours are recorded too, so that ConnectAndWait ends.
    m_lastSocketError = code > 0 ? code : 20000 + qtError;
    if (ClientType == ctBlocking) {
        return; // the blocking calls report it to their caller
    }
    // An OnError handler takes over: the wait is not ended and nothing is thrown.
    if (OnError) {
        int handled = code;
        OnError(handled);
        return;
    }
    EndWait();
    // Without a handler, the wait ends first and the error then reaches the application's handler
    // through Deliver.
    throw ESocketError(code > 0 ? SocketErrorText(code) : m_socket->errorString().toStdString());
}

// ---- datasets ----

int TOxelClientSocket::RegisterDataSet(ClientDataSetLink* dataSet) {
    // A null link gets -1, and a registered link gets its id again. New ids count up from 1 and
    // are not reused after UnregisterDataSet.
    if (!dataSet) {
        return -1;
    }
    for (const auto& [id, registered] : m_dataSets) {
        if (registered == dataSet) {
            return id;
        }
    }
    m_dataSets[++m_lastDataSetId] = dataSet;
    return m_lastDataSetId;
}

ClientDataSetLink* TOxelClientSocket::FindDataSet(std::int32_t id) const {
    const auto found = m_dataSets.find(id);
    return found == m_dataSets.end() ? nullptr : found->second;
}

void TOxelClientSocket::UnregisterDataSet(ClientDataSetLink* dataSet) {
    // The link leaves both the registry and the attached list, so FindDataSet returns null for it
    // and ConnectedStep skips it.
    std::erase_if(m_dataSets, [&](const auto& entry) { return entry.second == dataSet; });
    std::erase(m_attached, dataSet);
}

void TOxelClientSocket::Attach(ClientDataSetLink* dataSet) {
    if (std::find(m_attached.begin(), m_attached.end(), dataSet) == m_attached.end()) {
        m_attached.push_back(dataSet);
    }
}

// ---- sending ----

std::string TOxelClientSocket::Frame(TOxelStringLine& line) {
    // A peer cannot take a larger block (or expand a message beyond it): refused here rather
    // than sent for the server to close the connection on.
    const auto checkSize = [](std::size_t size) {
        if (size > static_cast<std::size_t>(TOxelMessageStack::MaxBlockSize)) {
            throw EStringLineException(Format(
                "Message of %zu bytes is too large to send: a message holds at most %d bytes", size,
                TOxelMessageStack::MaxBlockSize));
        }
    };
    // The size is checked both before and after m_transform encodes the message, as encoding can
    // change it.
    std::string message = line.SaveToText();
    checkSize(message.size());
    std::string encoded = m_transform.Encode(std::move(message));
    checkSize(encoded.size());
    return AddLengthPrefix(encoded);
}

void TOxelClientSocket::TransmitLine(TOxelStringLine& line, bool waitForReply) {
    // Only a non-blocking request waits; the blocking client's reply comes through
    // BlockingExchange.
    const bool request = waitForReply && ClientType != ctBlocking;
    if (request) {
        RefuseWhileWaiting();
    }
    // Only a line that wants no reply gets here while a wait runs, and it is dropped unsent.
    if (m_wait.IsWaiting()) {
        return; // one request in flight at a time
    }
    // The line is framed before the request is marked, so a message too large to send leaves no
    // request in flight.
    std::string block = Frame(line);
    if (request) {
        m_requestInFlight = true;
        m_waitEnded = false;
        m_requestFailure = nullptr;
        m_requestDataSetId = line.DataSetId();
    }
    // The guard clears the flag on every way out, whether after the wait below or after a throw.
    ScopeGuard settled([this, request] {
        if (request) {
            m_requestInFlight = false;
        }
    });
    if (ClientType == ctBlocking) {
        if (Active()) {
            SendBytes(block);
        } else {
            m_outQueue.push_back(std::move(block));
        }
        return;
    }
    if (m_transportMode == TransportMode::Http) {
        std::string request =
            WrapHTTPRequest(block, Address, ServerProxiedAddress,
                            ServerProxiedPort != 0 ? std::to_string(ServerProxiedPort) : "");
        if (Active()) {
            SendBytes(request);
        } else {
            m_outQueue.push_back(std::move(request));
            // The tunnel opens for the queued request; the reply could not come otherwise.
            SetActive(true);
        }
    } else {
        if (!Active()) {
            throw ESocketError("Not connected to the server at " + Address +
                               " on Port:" + std::to_string(Port));
        }
        SendBytes(block);
    }
    if (waitForReply) {
        WaitForReply();
    }
}

void TOxelClientSocket::RefuseWhileWaiting() const {
    // A second request would take the first one's reply as its own.
    if (m_wait.IsWaiting()) {
        throw ESocketError("Cannot send a request while another request waits for its reply");
    }
}

void TOxelClientSocket::SendBytes(const std::string& bytes) {
    // Progress is reported as (total, 0) before the write, as (total, written) after it, and as
    // (0, 0) to clear it.
    const bool progress = ProgressBar && OnReadProgress;
    const auto total = static_cast<std::int64_t>(bytes.size());
    if (progress) {
        OnReadProgress(total, 0);
    }
    const qint64 written = m_socket->write(bytes.data(), total);
    // A short or failed write throws; flush then pushes the bytes to the connection without
    // blocking.
    if (written != total) {
        throw ESocketError(m_socket->errorString().toStdString());
    }
    m_socket->flush();
    if (progress) {
        OnReadProgress(total, written);
        OnReadProgress(0, 0);
    }
}

void TOxelClientSocket::WaitForReply() {
    if (ClientType == ctBlocking) {
        return;
    }
    // The connection can fail while the request is being sent: then there is nothing to wait
    // for.
    const bool waited = !m_waitEnded;
    if (waited) {
        // A request made while a message is being handled gets its reply handled too: the
        // messages that arrive meanwhile are handled during the wait, in their order. The
        // connection announces no bytes while its announcement is being handled, so the wait
        // looks for them itself.
        const bool handling = std::exchange(m_receiving, false);
        // With m_receiving cleared, ProcessReceived handles arriving messages itself during the
        // wait; the old value returns when the wait is over.
        ScopeGuard relock([this, handling] { m_receiving = handling; });
        QTimer collect;
        if (handling) {
            QObject::connect(&collect, &QTimer::timeout, [this] {
                Deliver([this] {
                    if (m_socket->bytesAvailable() > 0) {
                        OnReadable();
                    }
                });
            });
            // The timer polls every 5 ms. The timer and the guard end with this block, before any
            // failure is thrown.
            collect.start(nestedReadIntervalMs);
        }
        m_wait.StartWait();
    }
    // A recorded failure wins over a timeout, and it is thrown only once, since it is cleared as
    // it is taken.
    if (m_requestFailure) {
        m_expectingReply = false;
        std::rethrow_exception(std::exchange(m_requestFailure, nullptr));
    }
    if (waited && m_wait.TimedOut()) {
        m_expectingReply = false;
        throw EOxelConnectException("No reply from the server within the time limit of " +
                                    FloatToStr(m_wait.TimeLimit / 1000.0) + " seconds");
    }
}

void TOxelClientSocket::EndWait() {
    m_wait.StopWait();
    m_expectingReply = false;
    // A later WaitForReply for the same request then does not wait, which covers a connection that
    // fails while the request is sent.
    m_waitEnded = true;
}

void TOxelClientSocket::BlockingExchange(std::string& reply) {
    if (m_outQueue.empty()) {
        throw Exception("No Data to send!");
    }
    std::string data = IntToBytes(-1); // the blocking exchange's marker
    for (const std::string& block : m_outQueue) {
        data += block;
    }
    try {
        SetActive(true);
    } catch (const std::exception& error) {
        // A failed connect answers with its error text instead of throwing, and the queue is kept.
        reply = error.what();
        return;
    }
    // The blocking client's connection lasts one exchange, whatever its outcome.
    ScopeGuard close([this] { SetActive(false); });
    m_socket->write(data.data(), static_cast<qint64>(data.size()));
    while (m_socket->bytesToWrite() > 0 && Active()) {
        if (!m_socket->waitForBytesWritten(BlockingTimeout)) {
            throw ESocketError(m_socket->errorString().toStdString());
        }
    }
    if (!m_socket->waitForReadyRead(BlockingTimeout)) {
        throw Exception("Blocking Socket Time out");
    }
    // Reading goes on until the server closes the connection or no bytes come within
    // BlockingTimeout.
    do {
        const QByteArray bytes = m_socket->readAll();
        ProcessReceived(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } while (Active() && m_socket->waitForReadyRead(BlockingTimeout));
    // The queue is cleared only after a complete exchange; a throw above leaves it for the next
    // one.
    m_outQueue.clear();
    reply = TakeReplyText();
}

// ---- receiving ----

void TOxelClientSocket::OnReadable() {
    if (ClientType == ctBlocking) {
        return; // the blocking exchange reads itself
    }
    const QByteArray bytes = m_socket->readAll();
    std::string_view received(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::string unwrapped;
    if (m_transportMode == TransportMode::Http) {
        // Only what m_httpResponses leaves in unwrapped is parsed; the progress counting below
        // applies to the plain transport alone.
        unwrapped.assign(received);
        m_httpResponses.Take(unwrapped);
        received = unwrapped;
    } else if ((m_updateRunning || (ProgressBar && OnReadProgress)) && !received.empty()) {
        // A message's first chunk starts with its 32-bit length in host byte order: 1000 there
        // gives an expected size of 1004, counting the prefix. A first chunk shorter than 4 bytes
        // leaves the size unread until a longer chunk comes.
        const bool firstChunk = m_newMessage && received.size() >= 4;
        if (firstChunk) {
            std::int32_t length = 0;
            std::memcpy(&length, received.data(), 4);
            m_expectedSize = static_cast<std::int64_t>(length) + 4;
            m_newMessage = false;
        }
        // The count accumulates until HandleQueuedMessages takes the message and resets it.
        m_receivedSize += static_cast<std::int64_t>(received.size());
        if (m_updateRunning && UpdateWindow) {
            if (firstChunk) {
                UpdateWindow->SetUpdateSize(m_expectedSize);
            } else {
                UpdateWindow->ShowUpdateProgress(m_receivedSize);
            }
        } else if (ProgressBar && OnReadProgress) {
            OnReadProgress(m_expectedSize, m_receivedSize);
        }
    }
    if (!received.empty()) {
        ProcessReceived(received);
    }
}

void TOxelClientSocket::ProcessReceived(std::string_view bytes) {
    // Blocks cut before bytes that are no block are still handled; then the connection closes.
    std::exception_ptr unreadable;
    try {
        m_stack.AppendData(bytes);
    } catch (...) {
        unreadable = std::current_exception();
    }
    // Inside a HandleQueuedMessages further up the stack, the bytes are only queued, and that loop
    // handles them. If handling has failed the connection already, the append failure is dropped.
    if (!m_receiving && !HandleQueuedMessages()) {
        return; // the connection has failed already
    }
    if (unreadable) {
        FailConnection(unreadable);
    }
}

bool TOxelClientSocket::HandleQueuedMessages() {
    // The flag keeps nested reads from handling messages out of order; WaitForReply lifts it while
    // a handler waits for a reply.
    m_receiving = true;
    ScopeGuard unlock([this] { m_receiving = false; });
    while (m_stack.HasMessage()) {
        std::string body = m_stack.PopMessage();
        m_newMessage = true;
        m_receivedSize = 0;
        if (m_updateRunning && UpdateWindow) {
            UpdateWindow->ShowUpdateProgress(0);
        } else if (ProgressBar && OnReadProgress) {
            OnReadProgress(0, 0);
        }
        TOxelStringLine message;
        try {
            body = m_transform.Decode(std::move(body));
            if (body.empty()) {
                continue;
            }
            message.LoadFromText(std::move(body));
        } catch (...) {
            // A message that cannot be decoded or parsed ends both the connection and the loop,
            // and no later block is handled.
            FailConnection(std::current_exception());
            return false;
        }
        if (ClientType == ctBlocking) {
            HandleMessage(message); // the blocking exchange's caller gets any failure
            continue;
        }
        try {
            HandleMessage(message);
        } catch (...) {
            // The messages behind a failed one, the awaited reply among them, are still
            // handled.
            HandlerFailed(message.DataSetId(), std::current_exception());
        }
    }
    return true;
}

void TOxelClientSocket::HandlerFailed(std::int32_t dataSetId, std::exception_ptr failure) {
    // Only a message that carries the request's non-zero dataset id ends the request; id 0 never
    // matches.
    if (m_requestInFlight && dataSetId != 0 && dataSetId == m_requestDataSetId) {
        // The first failure is the one the request throws.
        if (!m_requestFailure) {
            m_requestFailure = failure;
        }
        EndWait();
        return;
    }
    // A refused push, an event handler's error, a dataset's failure nobody waits for.
    HandleApplicationException(failure);
}

void TOxelClientSocket::FailConnection(std::exception_ptr cause) {
    m_connectionError = ExceptionMessage(cause);
    // A request whose reply has come keeps it; the failure then goes to the event's caller.
    const bool requestWaits = m_requestInFlight && !m_waitEnded;
    if (requestWaits) {
        m_requestFailure = cause;
    }
    // Set before the close, so the disconnection that follows does not throw its own "Disconnected
    // from server!" error.
    m_closingAfterError = true;
    EndWait();
    SetActive(false);
    if (!requestWaits) {
        std::rethrow_exception(cause);
    }
}

} // namespace oxel
