#pragma once

#include <cstdint>

namespace oxel {

/// The kinds of message (byte 0 of a message). Token 44 has a name for each direction.
enum TOxelToken : std::uint8_t {
    // sent by the server
    tkFieldDefs = 1,
    tkDone = 4,
    tkRows = 5,
    tkSQLError = 6,
    tkChatMessage = 8,
    tkShowMessage = 9,
    tkFieldDefs2 = 10,
    tkRows2 = 11,
    tkBroadcast = 13,
    tkServerNotice = 14,
    tkCodedStream = 16,
    tkAnchorProxy = 18,
    tkReconnect = 19,
    tkBlobUpdateResult = 21,
    tkBlobData = 22,
    tkTerminate = 25,
    tkDataSetStream = 26,
    tkDataSetParams = 30,
    tkCursorHandle = 32,
    tkRefetchValues = 35,
    tkClientUpdate = 38,
    tkClientUpdateStart = 39,
    tkDataSetReset = 42,
    tkDataSetUpdate = 44,
    tkAnchorRedirect = 47,
    tkCustomObject = 50,
    tkReplyText = 52,
    tkDataSetUpdates = 55,
    tkReplyText2 = 61,
    tkEndWait = 62,
    // sent by the client
    tkSelect = 3,
    tkMetaData = 23,
    tkStoredProc = 27,
    tkExecSQL = 29,
    tkApplyUpdates = 31,
    tkFetchPacket = 33,
    tkCloseCursor = 34,
    tkProviderApply = 36,
    tkProviderRegister = 44,
    tkProviderTransaction = 45,
    tkSelect2 = 46,
    // both ways
    tkCodedMessage = 15,
    tkLogin = 17,
    tkCodedParamList = 28,
    tkServerInfo = 48,
};

} // namespace oxel
