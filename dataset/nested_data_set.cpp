/*
 * Shows the records kept in a parent dataset's nested-dataset field and keeps the two in step. It
 * reloads from the field when the parent scrolls and serialises its records back into the field
 * while the parent edits. Opening may have to wait for a parent whose own open is pending: the
 * dataset joins the parent's waiting list and CheckActive serves events until the parent is ready.
 * Audit rows are keyed by the parent's record id as well as this dataset's.
 */
#include "dataset/nested_data_set.h"

#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "platform/scope_guard.h"
#include "platform/user_interaction.h"

namespace oxel {

TOxelNestedDataSet::TOxelNestedDataSet() {
    SetAuditKeyCount(3);
}

TOxelNestedDataSet::~TOxelNestedDataSet() {
    // Clearing the field unregisters this dataset from its parent before it goes.
    SetDataSetField(nullptr);
}

// ---- the parent ----

Field* TOxelNestedDataSet::DataSetField() const {
    // Looked up by name on each call, so it returns nullptr whenever the parent has no field
    // object of that name.
    return m_parent == nullptr ? nullptr : m_parent->FindField(m_fieldName);
}

void TOxelNestedDataSet::SetDataSetField(Field* field) {
    auto* parent =
        field == nullptr ? nullptr : dynamic_cast<TOxelCustomDataSet*>(field->GetDataSet());
    // Checked before leaving the old parent, so a rejected field leaves the current link in place.
    if (field != nullptr && (parent == nullptr || field->DataType() != ftDataSet)) {
        throw EDatabaseError(Name() + ": Field '" + field->FieldName() +
                             "' is not a nested-dataset field of an in-memory dataset");
    }
    if (m_parent != nullptr) {
        m_parent->UnregisterNestedDataSet(this);
    }
    m_parent = parent;
    m_fieldName = field == nullptr ? std::string() : field->FieldName();
    if (m_parent != nullptr) {
        m_parent->RegisterNestedDataSet(this);
    }
}

void TOxelNestedDataSet::ParentDestroyed() {
    // The parent is already going, so it is only forgotten, not unregistered.
    m_parent = nullptr;
    m_fieldName.clear();
}

TOxelCustomDataSet& TOxelNestedDataSet::RequireParent() const {
    if (m_parent == nullptr) {
        throw EDatabaseError("DataSetField is undefined !");
    }
    return *m_parent;
}

Field& TOxelNestedDataSet::RequireField() const {
    Field* field = DataSetField();
    if (field == nullptr) {
        throw EDatabaseError("DataSetField is undefined !");
    }
    return *field;
}

std::int32_t TOxelNestedDataSet::ParentRecordId() const {
    TOxelCustomDataSet& parent = RequireParent();
    if (parent.State() == DataSetState::Insert) {
        // A record being inserted has no bookmark yet, so NextRecordId() + 1 stands for its id.
        return parent.NextRecordId() + 1;
    }
    return BookmarkId(parent.GetBookmark());
}

bool TOxelNestedDataSet::ParentFieldHasData() {
    TOxelCustomDataSet& parent = RequireParent();
    const DataSetState state = parent.State();
    // The temporary states are matched as a range, which relies on their order in DataSetState.
    const bool showsRecord =
        state == DataSetState::Browse || state == DataSetState::Edit ||
        (state >= DataSetState::CalcFields && state <= DataSetState::InternalCalc);
    Field* field = DataSetField();
    return showsRecord && field != nullptr && !field->IsNull();
}

// ---- following the parent ----

void TOxelNestedDataSet::ReloadFromParent() {
    TOxelCustomDataSet& parent = RequireParent();
    Field& field = RequireField();
    DisableControls();
    ScopeGuard enable([this] { EnableControls(); });
    if (ParentFieldHasData()) {
        // With no stream nothing is loaded, yet the modified flag below is still reset.
        if (MemoryStream* content = parent.GetBlobStream(field)) {
            content->SetPosition(0);
            // An inactive dataset only takes the structure, so the open that follows has fields.
            if (Active()) {
                LoadFromStream(*content);
            } else {
                ReplaceStructureFrom(*content);
            }
        }
    } else if (Active()) {
        ClearRecords();
    }
    // The records now match the field, so there is nothing to write back.
    SetModifiedSinceSync(false);
}

void TOxelNestedDataSet::UpdateParentField() {
    TOxelCustomDataSet& parent = RequireParent();
    Field& field = RequireField();
    // A pending edit here is part of what the parent's record holds: it is posted first.
    if (Active() && IsEditing()) {
        CheckBrowseMode();
    }
    // Writes only while the parent edits and something changed since the last sync; otherwise the
    // field is left alone.
    if (!parent.IsEditing() || !ModifiedSinceSync()) {
        return;
    }
    DisableControls();
    ScopeGuard enable([this] { EnableControls(); });
    MemoryStream content;
    SaveToStream(content);
    content.SetPosition(0);
    parent.SetBlobFromStream(field, content);
    // The parent's observers learn that the field's value changed.
    parent.NotifyDataEvent(DataEvent::FieldChange, &field);
    SetModifiedSinceSync(false);
}

void TOxelNestedDataSet::CheckParentState() {
    TOxelCustomDataSet& parent = RequireParent();
    if (!parent.IsEditing()) {
        parent.Edit();
    }
}

void TOxelNestedDataSet::DataEventHook(DataEvent event, Field* field) {
    // A pending edit is discarded, not posted, because the record it belongs to is no longer
    // current.
    if (event == DataEvent::ParentScroll && m_parent != nullptr) {
        if (IsEditing()) {
            Cancel();
        }
        ReloadFromParent();
    }
    TOxel2AuditDataset::DataEventHook(event, field);
}

// ---- opening and closing ----

bool TOxelNestedDataSet::OpenCursor() {
    // The field is looked for once the parent is open: closed, it may have no field objects.
    TOxelCustomDataSet& parent = RequireParent();
    // A parent whose open is already pending is not opened again; this dataset waits for it
    // instead.
    if (!parent.Active() && parent.State() != DataSetState::Opening) {
        parent.Open();
    }
    if (parent.Active()) {
        parent.RemoveWaitingNestedDataSet(this);
        ReloadFromParent();
        return TOxel2AuditDataset::OpenCursor();
    }
    parent.AddWaitingNestedDataSet(this);
    // The start of the wait, measured by WaitForParent against ParentWaitLimit.
    m_waitStarted = std::chrono::steady_clock::now();
    return false;
}

void TOxelNestedDataSet::CancelOpening() {
    if (m_parent != nullptr) {
        m_parent->RemoveWaitingNestedDataSet(this);
    }
    TOxel2AuditDataset::CancelOpening();
}

void TOxelNestedDataSet::GiveUpWaiting(const std::string& reason) {
    CancelOpening();
    throw EDatabaseError(Name() + ": Cannot open: " + reason);
}

void TOxelNestedDataSet::WaitForParent() {
    const auto limit = std::chrono::milliseconds(m_parentWaitLimit);
    // Each pass checks that the parent still exists and is not closed, then checks the time. With
    // the default 30000, a wait that has run past 30 s gives up. The pass then serves pending
    // events, which may finish the parent's open and end the Opening state.
    while (State() == DataSetState::Opening) {
        if (m_parent == nullptr) {
            GiveUpWaiting("its parent dataset was destroyed before it opened");
        }
        if (m_parent->State() == DataSetState::Inactive) {
            GiveUpWaiting("its parent dataset was closed before it opened");
        }
        if (std::chrono::steady_clock::now() - m_waitStarted > limit) {
            GiveUpWaiting("its parent dataset did not open within " +
                          std::to_string(m_parentWaitLimit) + " ms");
        }
        CurrentInteraction().ProcessPendingEvents();
    }
}

void TOxelNestedDataSet::CheckActive() const {
    if (State() == DataSetState::Opening) {
        // Waiting serves events, which may complete the open: not a change of what this
        // dataset is, only of when it is ready.
        const_cast<TOxelNestedDataSet*>(this)->WaitForParent();
    }
    TOxel2AuditDataset::CheckActive();
}

void TOxelNestedDataSet::DoBeforeClose() {
    TOxel2AuditDataset::DoBeforeClose();
    // A parent left in edit is posted so its record, including this field, is stored.
    if (m_parent != nullptr) {
        m_parent->RemoveWaitingNestedDataSet(this);
        if (m_parent->Active() && m_parent->IsEditing()) {
            m_parent->Post();
        }
    }
}

// ---- audit rows per parent record ----

void TOxelNestedDataSet::FillAuditKeys() {
    // Audit rows carry the parent's record id, so one audit table serves every parent record.
    AuditDataSet()->FieldByName("MasterBookMark").SetAsInteger(ParentRecordId());
}

std::vector<Variant> TOxelNestedDataSet::AuditKeyValues() {
    return {Variant(ParentRecordId()), Variant(CurrentRecordId())};
}

void TOxelNestedDataSet::GotoAuditedRecord() {
    const std::int32_t master = AuditDataSet()->FieldByName("MasterBookMark").AsInteger();
    TOxelCustomDataSet& parent = RequireParent();
    // The parent is moved only when it is on another record, so an unneeded scroll is avoided.
    if (BookmarkId(parent.GetBookmark()) != master) {
        parent.GotoBookmark(MakeBookmark(master));
    }
    TOxel2AuditDataset::GotoAuditedRecord();
}

} // namespace oxel
