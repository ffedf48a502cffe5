#pragma once

// The numbers client and server agree on besides the message tokens (tokens.h): the ids of
// coded requests and pushes, the server-information kinds, the option bits of a select,
// the metadata request kinds and the transport modes. The desktop client, the command line
// and the demo server all name them from here.

#include <cstdint>

namespace oxel {

/// MsgID of the coded param list requests a handheld (and the feature tester) sends.
namespace CodedRequest {
inline constexpr std::int32_t ServerTime = 1001;
inline constexpr std::int32_t SimpleSelect = 1003;
inline constexpr std::int32_t TableList = 1004;
inline constexpr std::int32_t ExecSQL = 1005;
inline constexpr std::int32_t FieldList = 1006;
inline constexpr std::int32_t MultiRowSelect = 1010;
inline constexpr std::int32_t DataListSelect = 1011;
inline constexpr std::int32_t GetFile = 1050;
inline constexpr std::int32_t SendFile = 1051;
} // namespace CodedRequest

/// MsgID of what the server pushes or reports as coded messages, streams and param lists.
namespace CodedPush {
/// A coded message shown in a message box.
inline constexpr std::int32_t MessageBox = 3001;
/// A server log entry (param list) or the whole log (stream).
inline constexpr std::int32_t ServerLog = 3003;
/// Name-value pairs the client shows.
inline constexpr std::int32_t NameValues = 4003;
/// The rows an ExecSQL changed: items "DatasetId" and "RowsAffected", and from servers that
/// count them per statement "StatementRows" (the counts joined by ",").
inline constexpr std::int32_t RowsAffected = -75007;
/// A piece of a file: items "LocalFileName", "Data", "FileSize" and "Finished".
inline constexpr std::int32_t FileChunk = -75008;
} // namespace CodedPush

/// ReplyFlag of a custom object that carries an error text instead of a reply.
inline constexpr std::int32_t CustomObjectErrorReply = 2000;

/// Kind of a server-information message (tkServerInfo).
namespace ServerInfoKind {
/// The client asks for it after connecting; the reply holds the version, then kind 14.
inline constexpr std::int32_t Version = 6;
/// The metadata cache: item 0 a dataset text.
inline constexpr std::int32_t MetaDataCache = 13;
/// The SQL settings (see SqlDialect).
inline constexpr std::int32_t SQLSettings = 14;
/// The patch program ("Patcher" item).
inline constexpr std::int32_t Patcher = 15;
} // namespace ServerInfoKind

/// Option bits of a select, a packet request and a stored procedure (bit n = option n).
namespace SelectOption {
inline constexpr std::int32_t soFetchMemos = 1 << 0;
inline constexpr std::int32_t soFetchBlobs = 1 << 1;
inline constexpr std::int32_t soPackets = 1 << 2;
inline constexpr std::int32_t soFieldProperties = 1 << 3;
inline constexpr std::int32_t soCyclopsSQL = 1 << 4;
/// The server compresses the row text with zlib.
inline constexpr std::int32_t soCompress = 1 << 5;
inline constexpr std::int32_t soIgnoreAutoIncrement = 1 << 6;
inline constexpr std::int32_t soExecStoredProc = 1 << 7;
inline constexpr std::int32_t soFetchBytes = 1 << 8;
inline constexpr std::int32_t soDelayed = 1 << 9;
inline constexpr std::int32_t soForceChange = 1 << 10;
} // namespace SelectOption

/// RequestKind of a metadata request (tkMetaData).
namespace MetaDataKind {
inline constexpr std::int32_t Tables = 100;
inline constexpr std::int32_t Indexes = 101;
inline constexpr std::int32_t Fields = 102;
inline constexpr std::int32_t Views = 103;
inline constexpr std::int32_t StoredProcs = 104;
inline constexpr std::int32_t ForeignKeys = 105;
inline constexpr std::int32_t SystemTables = 106;
inline constexpr std::int32_t DBMSName = 107;
inline constexpr std::int32_t PrimeKeys = 108;
inline constexpr std::int32_t StoredProcColumns = 109;
inline constexpr std::int32_t ServerDataSets = 110;
inline constexpr std::int32_t CustomDataSets = 111;
inline constexpr std::int32_t BusinessObjects = 112;
inline constexpr std::int32_t Providers = 113;
inline constexpr std::int32_t BusObjectParams = 114;
inline constexpr std::int32_t ProviderParams = 115;
inline constexpr std::int32_t VCLFields = 116;
inline constexpr std::int32_t OtherMetaData = 117;
inline constexpr std::int32_t BusinessObjectNames = 118;
inline constexpr std::int32_t UserList = 119;
inline constexpr std::int32_t AliasedBizObjectMethods = 120;
inline constexpr std::int32_t ProviderPrimeFields = 121;
inline constexpr std::int32_t ProviderUpdateTables = 122;
inline constexpr std::int32_t ProviderPrimeFieldsFromBizObject = 123;
inline constexpr std::int32_t Triggers = 124;
inline constexpr std::int32_t TableFields = 125;
} // namespace MetaDataKind

/// How blocks travel: straight over TCP, or wrapped in HTTP requests and responses.
namespace TransportMode {
inline constexpr int Direct = 0;
inline constexpr int Http = 1;
} // namespace TransportMode

} // namespace oxel
