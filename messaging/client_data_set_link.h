#pragma once

// What the client socket needs of a client dataset. The client datasets implement it; the
// socket's registry holds these links, never the datasets' own types. A dataset leaves the
// registry before it goes; it holds its socket through a ClientSocketRef (client_socket.h),
// which tells it when the socket goes first.
//
// A callback that throws while the socket handles a message does not stop the handling: when
// the message is for the dataset of the request in flight, that request ends and throws the
// failure; otherwise the application's error handler gets it.

#include <cstdint>
#include <string>

namespace oxel {

class MemoryStream;
class TOxelParamList;

class ClientDataSetLink {
public:
    virtual ~ClientDataSetLink() = default;

    /// Field definitions of a result (tkFieldDefs).
    virtual void ReceiveFieldDefs(const std::string& defs) = 0;
    /// A select that asked for no rows: open with the fields just received and no rows.
    virtual void OpenWithoutRows() = 0;
    /// One packet of rows (tkRows); true while output parameters are still to come.
    virtual bool ReceiveRows(std::int32_t packetIndicator, const std::string& rows) = 0;
    virtual void SetCursorHandle(std::int32_t handle) = 0;
    /// A field-properties stream for the next open (tkDataSetStream).
    virtual void ReceiveFieldProperties(const std::string& stream) = 0;
    /// A delayed result begins (tkDataSetReset).
    virtual void ResetDelayedResult() = 0;
    virtual void ReceiveOutputParams(const TOxelParamList& params) = 0;
    virtual void SetRowsAffected(std::int32_t rows) = 0;
    /// The rows each statement of a script changed, in order, joined by ","; servers that
    /// report them send it before the script's answer (also before an error).
    virtual void SetStatementRows(const std::string& rows) { (void)rows; }
    /// A blob the server sent for this dataset (tkBlobData with a kind other than 1).
    virtual void ReceiveBlobStream(const std::string& fieldName, MemoryStream& stream) = 0;
    /// Values the server refetched after an update (tkRefetchValues).
    virtual void ApplyRefetchedValues(const TOxelParamList& params) = 0;
    /// A dataset text to merge (tkDataSetUpdate, tkDataSetUpdates).
    virtual void MergeUpdate(const std::string& dataSetText) = 0;
    /// The dataset's table name, for blob events.
    virtual std::string TableName() const = 0;

    /// Datasets that asked to be opened once the socket connects.
    virtual bool WaitingForConnect() const = 0;
    virtual void ReopenAfterConnect() = 0;
};

} // namespace oxel
