// TOxelCustomDataSet saved to and loaded from streams and files, and carried as strings.

#include "dataset/custom_data_set.h"
#include "dataset/stream_format.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/scope_guard.h"

namespace oxel {
namespace {

/// The file opened for reading; EDatabaseError "Unable to load from <file>", the open error
/// as its cause, when it cannot be opened.
std::unique_ptr<FileStream> OpenForLoading(const std::string& fileName) {
    try {
        return std::make_unique<FileStream>(fileName, FileStream::Mode::OpenRead);
    } catch (const EStreamError& error) {
        throw EDatabaseError("Unable to load from " + fileName, error.what());
    }
}

} // namespace

void TOxelCustomDataSet::SaveToStream(Stream& stream) {
    if (!m_store) {
        return;
    }
    m_store->SaveToStream(stream);
    m_blobs.SaveToStream(stream);
    if (Active()) {
        Refresh();
    }
}

void TOxelCustomDataSet::LoadFromStream(Stream& stream) {
    if (!m_store) {
        return;
    }
    m_nextRecordId = 0;
    // Index definitions go with the records they ordered.
    m_indexes.Clear();
    m_indexes.DetachStore();
    m_indexes.AttachStore(m_store.get());
    m_store->Clear();
    m_store->LoadFromStream(stream);
    m_blobs.Clear();
    m_blobs.LoadFromStream(stream);
    m_aggregates.Clear();
    m_nextRecordId = m_store->MaxId() + 1;
    if (Active()) {
        First();
        Refresh();
    }
}

void TOxelCustomDataSet::LoadFromStreamWithFields(Stream& stream) {
    DisableControls();
    ScopeGuard enable([this] { EnableControls(); });
    Close();
    ReplaceStructureFrom(stream);
    Open();
    Refresh();
}

void TOxelCustomDataSet::ReplaceStructureFrom(Stream& stream) {
    m_fastFields.Clear();
    DisposeStore();
    CreateStore();
    LoadFromStream(stream);
    for (const auto& item : m_store->Fields()) {
        AddFastField(item->Name, static_cast<TFieldType>(item->DataType), item->Size);
    }
    // Every image was read at this length.
    const std::int32_t loadedLength = m_store->RecordLength();
    BuildStore(false);
    // The layout is computed anew: images read for the stream's own layout are fitted to it,
    // so that every record has the length the dataset reads.
    if (m_store->RecordLength() != loadedLength) {
        for (TOxelDBListItem* record : *m_store) {
            record->SetImage(record->Image());
        }
    }
    GetFieldDefs().Clear();
}

void TOxelCustomDataSet::SaveToFile(const std::string& fileName) {
    FileStream file(fileName, FileStream::Mode::Create);
    SaveToStream(file);
}

void TOxelCustomDataSet::LoadFromFile(const std::string& fileName) {
    LoadFromStream(*OpenForLoading(fileName));
}

void TOxelCustomDataSet::LoadFromFileWithFields(const std::string& fileName) {
    LoadFromStreamWithFields(*OpenForLoading(fileName));
    Refresh();
}

std::string DataSetToString(TOxelCustomDataSet* dataSet) {
    if (dataSet == nullptr) {
        return {};
    }
    MemoryStream stream;
    if (const TOxelDBList* store = dataSet->Store()) {
        // Each record is its id and image with a few bytes of tags: grow the bytes once.
        stream.Reserve(static_cast<std::size_t>(store->Count()) *
                           (static_cast<std::size_t>(store->RecordLength()) + 11) +
                       4096);
    }
    dataSet->SaveToStream(stream);
    return stream.Release();
}

std::unique_ptr<TOxelDataSet> DataSetFromString(std::string_view text) {
    if (text.empty()) {
        return nullptr;
    }
    auto dataSet = std::make_unique<TOxelDataSet>();
    // The stream is only read, so it reads the text where it is instead of a copy.
    ByteViewStream stream(text);
    dataSet->LoadFromStreamWithFields(stream);
    return dataSet;
}

} // namespace oxel
