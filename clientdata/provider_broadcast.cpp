/*
 * Takes a provider's change broadcasts (datasets whose first column holds the kind of change and
 * whose columns from index 2 carry the record's values) and either applies them to the owning
 * client dataset, caches them, or drops them, by BroadCastAction. Receive decides; rows for the
 * record being edited are pulled out in Cache and wait in their own cache, while the rest wait in
 * the broadcast cache until AfterPost, AfterCancel or a switch to baAuto lets Apply run. ApplyOnce
 * holds m_lock and runs the rows with the user's events removed, the update method set to umManual
 * and the cursor and filter kept. A row whose record has a pending audit row updates that audit
 * row, and with MergeEditRowBroadcasts also the record, instead of the record alone.
 */
#include "clientdata/provider_broadcast.h"

#include "clientdata/base_client_data_set.h"
#include "clientdata/keep_place.h"
#include "dataset/framework/field.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/scope_guard.h"

#include <vector>

namespace oxel {
namespace {

// Columns before this index are never copied or merged; column 0 is read by ChangeOf as the kind
// of change.
constexpr int FirstDataColumn = 2;
// Joins the provider name and the server method in ProviderText.
constexpr char NameSeparator = '\x02';

// Two nulls are equal, null and non-null differ, and two non-null values are compared by their
// string form.
bool Differs(const Field& a, const Field& b) {
    return a.IsNull() != b.IsNull() || (!a.IsNull() && a.AsString() != b.AsString());
}

// Bookkeeping columns of the audit dataset; case-insensitive, so "bookmark" matches too. They are
// never compared or overwritten from a broadcast.
bool IsAuditKey(const std::string& name) {
    return SameText(name, "BookMark") || SameText(name, "Delta") ||
           SameText(name, "MasterBookMark");
}

// -1 for a dataset with no fields, which ApplyRow's switch ignores.
std::int32_t ChangeOf(TOxelDataSet& d) {
    return d.FieldCount() > 0 ? d.Fields()[0]->AsInteger() : -1;
}

/// An empty dataset with D's structure.
std::unique_ptr<TOxelDataSet> EmptyLike(TOxelDataSet& d) {
    auto copy = std::make_unique<TOxelDataSet>();
    copy->DefineFieldsFrom(d, false);
    copy->BuildStore(false);
    copy->Open();
    return copy;
}

// Copies by position, up to the shorter field count, so both datasets must share their column
// order, as EmptyLike and the first cached batch ensure.
void AppendRow(TOxelDataSet& target, TOxelDataSet& source) {
    target.Append();
    for (int i = 0; i < source.FieldCount() && i < target.FieldCount(); ++i) {
        target.Fields()[static_cast<std::size_t>(i)]->AssignValue(
            *source.Fields()[static_cast<std::size_t>(i)]);
    }
    target.Post();
}

/// The dataset's user events are left out of the posts a broadcast makes; every setting the
/// apply switches off comes back however it ends.
class ApplyScope {
public:
    // The ten events are moved out, leaving the dataset's own handlers empty while a broadcast
    // posts, edits and scrolls.
    explicit ApplyScope(TOxelBaseClientDataSet& dataSet)
        : m_dataSet(dataSet), m_method(dataSet.UpdateMethod()), m_readOnly(dataSet.ReadOnly()),
          m_events{std::move(dataSet.BeforeEdit),   std::move(dataSet.AfterEdit),
                   std::move(dataSet.BeforePost),   std::move(dataSet.AfterPost),
                   std::move(dataSet.BeforeInsert), std::move(dataSet.AfterInsert),
                   std::move(dataSet.BeforeDelete), std::move(dataSet.AfterDelete),
                   std::move(dataSet.BeforeScroll), std::move(dataSet.AfterScroll)} {
        // umManual keeps the posts of a broadcast from becoming this client's own statements;
        // ReadOnly is lifted so they can post at all.
        dataSet.SetUpdateMethod(TOxelUpdateMethod::umManual);
        dataSet.SetReadOnly(false);
    }
    ApplyScope(const ApplyScope&) = delete;
    ApplyScope& operator=(const ApplyScope&) = delete;
    ~ApplyScope() {
        // An edit a failing row left open is cancelled first, still without the user's events.
        if (m_dataSet.IsEditing()) {
            m_dataSet.Cancel();
        }
        m_dataSet.SetUpdateMethod(m_method);
        m_dataSet.SetReadOnly(m_readOnly);
        m_dataSet.BeforeEdit = std::move(m_events[0]);
        m_dataSet.AfterEdit = std::move(m_events[1]);
        m_dataSet.BeforePost = std::move(m_events[2]);
        m_dataSet.AfterPost = std::move(m_events[3]);
        m_dataSet.BeforeInsert = std::move(m_events[4]);
        m_dataSet.AfterInsert = std::move(m_events[5]);
        m_dataSet.BeforeDelete = std::move(m_events[6]);
        m_dataSet.AfterDelete = std::move(m_events[7]);
        m_dataSet.BeforeScroll = std::move(m_events[8]);
        m_dataSet.AfterScroll = std::move(m_events[9]);
    }

private:
    TOxelBaseClientDataSet& m_dataSet;
    TOxelUpdateMethod m_method;
    bool m_readOnly;
    DataSet::Event m_events[10];
};

} // namespace

// ---- options ----

void TProviderBroadCastOptions::SetRegisterForBroadCast(bool on) {
    // The flag is stored before Register, which throws when the socket is unusable or no provider
    // name is set.
    m_register = on;
    if (on) {
        m_owner.Register();
    } else {
        m_owner.Withdraw();
    }
}

void TProviderBroadCastOptions::SetProviderFilter(const std::string& filter) {
    // An unchanged filter costs no round trip; a changed one is sent by registering again, and
    // only while registered.
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    if (m_owner.Registered()) {
        m_owner.Withdraw();
        m_owner.Register();
    }
}

void TProviderBroadCastOptions::SetBroadCastAction(TBroadcastAction action) {
    const TBroadcastAction old = m_action;
    m_action = action;
    // Only leaving baCache for baAuto flushes what was cached; switching to baIgnore keeps the
    // cache.
    if (old == baCache && action == baAuto) {
        m_owner.ApplyBroadcastCache();
    }
}

// ---- registration ----

ProviderBroadcasts::ProviderBroadcasts(TOxelBaseClientDataSet& dataSet)
    : m_dataSet(dataSet), m_options(*this) {}

ProviderBroadcasts::~ProviderBroadcasts() = default;

std::string ProviderBroadcasts::ProviderText() const {
    // For example provider "Orders" with server method "Get" gives "Orders", the separator and
    // "Get"; without a method, just "Orders".
    std::string text = m_dataSet.ProviderName();
    if (!m_dataSet.ServerMethod().empty()) {
        text += NameSeparator + m_dataSet.ServerMethod();
    }
    return text;
}

void ProviderBroadcasts::Register() {
    if (!m_dataSet.SocketUsable()) {
        throw EDatabaseError(TOxelBaseClientDataSet::resSocketNotActive);
    }
    if (m_dataSet.ProviderName().empty()) {
        throw Exception(resProviderRequired);
    }
    // Kept so Withdraw sends the same text even if the provider name or server method change in
    // between.
    m_registeredText = ProviderText();
    m_dataSet.OxelClientSocket()->PostProviderRegister(m_dataSet, true, m_registeredText,
                                                       m_options.ProviderFilter());
    m_registered = true;
}

void ProviderBroadcasts::Withdraw() {
    if (m_registered && m_dataSet.SocketUsable()) {
        m_dataSet.OxelClientSocket()->PostProviderRegister(m_dataSet, false, m_registeredText, "");
    }
    // Cleared even when the socket is gone and nothing could be sent.
    m_registered = false;
}

void ProviderBroadcasts::RegisterAfterLoad() {
    // The same checks Register would throw on, so loading never raises here.
    if (m_options.RegisterForBroadCast() && !m_dataSet.ProviderName().empty() &&
        m_dataSet.SocketUsable()) {
        Register();
    }
}

// ---- receiving ----

void ProviderBroadcasts::Receive(std::unique_ptr<TOxelDataSet> d) {
    // A null dataset is ignored; with baIgnore the rows are dropped when d goes out of scope.
    if (!d) {
        return;
    }
    switch (m_options.BroadCastAction()) {
    case baIgnore:
        return;
    case baCache:
        Cache(std::move(d));
        return;
    case baAuto:
        break;
    }
    // Moving the cursor of a dataset being edited would post the user's edit: whatever
    // CacheBroadcastsWhenEdit says, rows wait (or merge) until the edit ends.
    // A handler that lets messages in while a broadcast is applied gets the next one after it.
    if (!ReadyToApply()) {
        Cache(std::move(d));
        return;
    }
    Apply(std::move(d));
}

void ProviderBroadcasts::Cache(std::unique_ptr<TOxelDataSet> d) {
    // d->Delete moves to the next row, so the loop calls Next only for rows it keeps. Each row for
    // the current record is taken out of d, and only the rest reaches the broadcast cache.
    const std::lock_guard lock(m_lock);
    // A merged deletion ends the edit: the rows after it are no edit rows any more.
    const auto editing = [this] {
        return m_dataSet.State() == DataSetState::Edit || m_dataSet.State() == DataSetState::Insert;
    };
    if (editing() && m_dataSet.PrimeFields().Count() > 0) {
        d->First();
        while (!d->Eof() && editing()) {
            if (!ConcernsCurrentRecord(*d)) {
                d->Next();
                continue;
            }
            // FindAuditRecord also positions the audit dataset on the row AuditTakesRow then
            // edits.
            const bool audited = m_dataSet.AuditDataSet() != nullptr && m_dataSet.FindAuditRecord();
            if (m_options.MergeEditRowBroadcasts() && audited) {
                // MergeRow reads the audit row's old values, so it must run before AuditTakesRow
                // overwrites them. Here the dataset is in edit, so the merged values join the
                // user's open edit.
                MergeRow(*d);
            } else {
                if (!m_editRowCache) {
                    m_editRowCache = EmptyLike(*d);
                }
                AppendRow(*m_editRowCache, *d);
            }
            if (audited && m_dataSet.Active()) {
                AuditTakesRow(*d);
            }
            d->Delete();
        }
    }
    if (d->IsEmpty()) {
        return;
    }
    // The first batch becomes the cache itself; later batches are appended by position, which
    // assumes they share its columns.
    if (!m_broadcastCache) {
        m_broadcastCache = std::move(d);
        return;
    }
    for (d->First(); !d->Eof(); d->Next()) {
        AppendRow(*m_broadcastCache, *d);
    }
}

void ProviderBroadcasts::ApplyBroadcastCache() {
    if (m_broadcastCache && ReadyToApply()) {
        Apply(std::move(m_broadcastCache));
    }
}

bool ProviderBroadcasts::ReadyToApply() const {
    // m_applying is true for the whole of ApplyOnce, so broadcasts that arrive from inside it are
    // cached, not applied nested.
    return !m_applying && m_dataSet.Active() && m_dataSet.State() == DataSetState::Browse &&
           !m_dataSet.DelayedResultOutstanding();
}

void ProviderBroadcasts::AfterPost() {
    if (m_applying) {
        return;
    }
    // Its rows went into the audit row already: the posted edit goes over them.
    m_editRowCache.reset();
    // Any action but baCache flushes, baIgnore included.
    if (m_options.BroadCastAction() != baCache) {
        ApplyBroadcastCache();
    }
}

void ProviderBroadcasts::AfterCancel() {
    if (m_applying) {
        return;
    }
    if (m_options.BroadCastAction() != baCache) {
        ApplyBroadcastCache();
    }
    // The cancelled edit's own audit row is gone: the rows now reach the record itself. A row
    // left from earlier edits has taken them already and keeps those edits pending.
    if (m_editRowCache && m_dataSet.Active() && m_dataSet.State() == DataSetState::Browse) {
        Apply(std::move(m_editRowCache));
    }
}

void ProviderBroadcasts::DropCaches() {
    const std::lock_guard lock(m_lock);
    m_broadcastCache.reset();
    m_editRowCache.reset();
}

// ---- applying ----

void ProviderBroadcasts::Apply(std::unique_ptr<TOxelDataSet> d) {
    ApplyOnce(std::move(d));
    // Broadcasts that came in meanwhile (cached above) follow at once.
    while (m_broadcastCache && m_options.BroadCastAction() == baAuto && ReadyToApply()) {
        ApplyOnce(std::move(m_broadcastCache));
    }
}

void ProviderBroadcasts::ApplyOnce(std::unique_ptr<TOxelDataSet> d) {
    const std::lock_guard lock(m_lock);
    // Restores the earlier value instead of false, so a nested call leaves the outer one still
    // marked as applying.
    const bool wasApplying = m_applying;
    m_applying = true;
    ScopeGuard applying([&] { m_applying = wasApplying; });
    ApplyScope scope(m_dataSet);
    // Declared after ApplyScope, so it is destroyed first: returning to the bookmark scrolls while
    // the user's scroll events are still removed.
    KeepPlace place(m_dataSet);
    bool dispose = true;
    if (m_dataSet.OnProviderBroadCast) {
        m_dataSet.OnProviderBroadCast(m_dataSet, *d, dispose);
    } else {
        DefaultApply(*d);
    }
    // A handler that sets dispose to false owns d from now on; otherwise d is freed here.
    if (!dispose) {
        static_cast<void>(d.release()); // the handler took it over
    }
}

void ProviderBroadcasts::DefaultApply(TOxelDataSet& d) {
    for (d.First(); !d.Eof(); d.Next()) {
        ApplyRow(d);
    }
}

void ProviderBroadcasts::ApplyRow(TOxelDataSet& d) {
    // A record with a pending audit row gets the broadcast through that row, so its edit later
    // applies against the server's current values; no change-kind handling or row hooks run for
    // it.
    if (LocateAuditRow(d)) {
        TOxelDataSet& audit = *m_dataSet.AuditDataSet();
        if (m_options.MergeEditRowBroadcasts()) {
            // The audit row's BookMark column holds the record's bookmark; a record no longer
            // valid is skipped, while its audit row still takes the values.
            const Bookmark record =
                TOxelCustomDataSet::MakeBookmark(audit.FieldByName("BookMark").AsInteger());
            if (m_dataSet.BookmarkValid(record)) {
                m_dataSet.GotoBookmark(record);
                MergeRow(d);
            }
        }
        AuditTakesRow(d);
        return;
    }
    bool handled = false;
    if (m_dataSet.OnProviderBroadCastBeforeApplyRow) {
        m_dataSet.OnProviderBroadCastBeforeApplyRow(m_dataSet, d, handled);
    }
    if (!handled) {
        // For example kind 2 whose keys match a loaded row edits it; with no match it appends.
        // Kind 0 changes only a row found by keys, and kind 1 deletes only a found row.
        switch (ChangeOf(d)) {
        case 1:
            if (LocateRecord(d)) {
                m_dataSet.Delete();
            }
            break;
        case 2:
            // A row the dataset holds already (loaded after the server inserted it) is
            // brought up to date instead of doubled.
            if (LocateRecord(d)) {
                m_dataSet.Edit();
            } else {
                m_dataSet.Append();
            }
            CopyDataColumns(d);
            m_dataSet.Post();
            break;
        case 0:
            if (LocateRecord(d)) {
                m_dataSet.Edit();
                CopyDataColumns(d);
                m_dataSet.Post();
            }
            break;
        default:
            break; // a kind of change this client does not know
        }
    }
    // Called for every row that reached the hooks, even when the before-hook handled it.
    if (m_dataSet.OnProviderBroadCastAfterApplyRow) {
        m_dataSet.OnProviderBroadCastAfterApplyRow(m_dataSet, d);
    }
}

void ProviderBroadcasts::MergeRow(TOxelDataSet& d) {
    // Kind 1 deletes the edited record unless OnProviderBroadCastDeleteEditRow handles it.
    if (ChangeOf(d) == 1) {
        bool handled = false;
        if (m_dataSet.OnProviderBroadCastDeleteEditRow) {
            m_dataSet.OnProviderBroadCastDeleteEditRow(m_dataSet, d, handled);
        }
        if (!handled) {
            // The server deleted it already: no statement of this client's may follow.
            const TOxelUpdateMethod method = m_dataSet.UpdateMethod();
            // From Cache this runs outside ApplyScope, so the guard puts back the user's method,
            // not umManual.
            m_dataSet.SetUpdateMethod(TOxelUpdateMethod::umManual);
            ScopeGuard restore([&] { m_dataSet.SetUpdateMethod(method); });
            m_dataSet.Delete();
        }
        return;
    }
    TOxelDataSet& audit = *m_dataSet.AuditDataSet();
    auto merge = std::make_unique<TOxelDataSet>();
    merge->AddFastField("Field", ftBlob, 0);
    merge->AddFastField("OldValue", ftBlob, 0);
    merge->AddFastField("NewValue", ftBlob, 0);
    merge->AddFastField("EditChanged", ftBoolean, 0);
    merge->AddFastField("Apply", ftBoolean, 0);
    merge->BuildStore(false);
    merge->Open();
    for (int i = FirstDataColumn; i < d.FieldCount(); ++i) {
        const Field& incoming = *d.Fields()[static_cast<std::size_t>(i)];
        const std::string& name = incoming.FieldName();
        // Only columns the audit row has take part; a value equal to the audit row's old value is
        // no change.
        const Field* old = IsAuditKey(name) ? nullptr : audit.FindField(name);
        if (old == nullptr || !Differs(*old, incoming)) {
            continue;
        }
        const Field* local = m_dataSet.FindField(name);
        // Whether the user changed the column: the local value differs from the audit row's old
        // value. For example old 10, incoming 12: local 15 gives EditChanged true and Apply false,
        // so 15 stays; local 10 gives Apply true and the field becomes 12.
        const bool editChanged = local != nullptr && Differs(*local, *old);
        merge->Append();
        merge->FieldByName("Field").SetAsString(name);
        // A null value leaves OldValue or NewValue unset rather than storing text.
        if (!old->IsNull()) {
            merge->FieldByName("OldValue").SetAsString(old->AsString());
        }
        if (!incoming.IsNull()) {
            merge->FieldByName("NewValue").SetAsString(incoming.AsString());
        }
        merge->FieldByName("EditChanged").SetAsBoolean(editChanged);
        merge->FieldByName("Apply").SetAsBoolean(!editChanged);
        merge->Post();
    }
    bool dispose = true;
    bool handled = false;
    if (m_dataSet.OnProviderBroadCastEditRow) {
        // The handler may flip Apply per column, set handled to skip the assignment below, or
        // clear dispose to keep the merge dataset.
        m_dataSet.OnProviderBroadCastEditRow(m_dataSet, *merge, dispose, handled);
    }
    if (!handled) {
        // Browsing means the ApplyRow path, which needs its own Edit and Post; in edit, from
        // Cache, the values go into the user's open edit unposted.
        const bool putInEdit = m_dataSet.State() == DataSetState::Browse;
        if (putInEdit) {
            m_dataSet.Edit();
        }
        for (merge->First(); !merge->Eof(); merge->Next()) {
            if (!merge->FieldByName("Apply").AsBoolean()) {
                continue;
            }
            const std::string name = merge->FieldByName("Field").AsString();
            if (Field* target = m_dataSet.FindField(name)) {
                // The value comes from the broadcast's field, not from the NewValue text, so its
                // type is kept.
                target->AssignValue(d.FieldByName(name));
            }
        }
        if (putInEdit) {
            m_dataSet.Post();
        }
    }
    if (!dispose) {
        static_cast<void>(merge.release()); // the handler took it over
    }
}

bool ProviderBroadcasts::LocateByPrimeFields(TOxelDataSet& d, DataSet& target) {
    const StringList& prime = m_dataSet.PrimeFields();
    // No prime fields or an empty target never matches. A key missing in d or the target fails the
    // whole lookup instead of matching on fewer keys.
    if (prime.Count() == 0 || target.IsEmpty()) {
        return false;
    }
    std::string keys;
    std::vector<Variant> values;
    for (const std::string& line : prime) {
        const std::string name(Trim(line));
        const Field* value = d.FindField(name);
        if (name.empty() || value == nullptr || target.FindField(name) == nullptr) {
            return false;
        }
        // Prime lines " ID" and "Line" give the key list "ID;Line", with values in the same order.
        keys += (keys.empty() ? "" : ";") + name;
        values.push_back(value->Value());
    }
    return target.Locate(keys, values, {});
}

bool ProviderBroadcasts::LocateAuditRow(TOxelDataSet& d) {
    TOxelDataSet* audit = m_dataSet.AuditDataSet();
    return audit != nullptr && LocateByPrimeFields(d, *audit);
}

void ProviderBroadcasts::AuditTakesRow(TOxelDataSet& d) {
    // The audit lock is held across the edit; the caller must have positioned the audit dataset on
    // the row to change.
    const std::lock_guard auditLock(m_dataSet.AuditLock());
    TOxelDataSet& audit = *m_dataSet.AuditDataSet();
    audit.Edit();
    // A failing assignment or Post cancels the audit edit rather than leaving it open.
    ScopeGuard cancel([&] {
        if (audit.IsEditing()) {
            audit.Cancel();
        }
    });
    for (int i = FirstDataColumn; i < d.FieldCount(); ++i) {
        const Field& incoming = *d.Fields()[static_cast<std::size_t>(i)];
        if (IsAuditKey(incoming.FieldName())) {
            continue;
        }
        if (Field* column = audit.FindField(incoming.FieldName())) {
            column->AssignValue(incoming);
        }
    }
    audit.Post();
}

bool ProviderBroadcasts::LocateRecord(TOxelDataSet& d) {
    // Moves the dataset's cursor; KeepPlace in ApplyOnce returns it afterwards.
    return LocateByPrimeFields(d, m_dataSet);
}

bool ProviderBroadcasts::ConcernsCurrentRecord(TOxelDataSet& d) {
    // With no prime fields this returns true; Cache asks only when there is at least one. A key
    // missing on either side counts as another record.
    for (const std::string& line : m_dataSet.PrimeFields()) {
        const std::string name(Trim(line));
        const Field* incoming = d.FindField(name);
        const Field* own = m_dataSet.FindField(name);
        if (incoming == nullptr || own == nullptr || Differs(*incoming, *own)) {
            return false;
        }
    }
    return true;
}

void ProviderBroadcasts::CopyDataColumns(TOxelDataSet& d) {
    // Columns the dataset lacks are skipped; columns it has that the broadcast lacks keep their
    // values.
    for (int i = FirstDataColumn; i < d.FieldCount(); ++i) {
        const Field& incoming = *d.Fields()[static_cast<std::size_t>(i)];
        if (Field* target = m_dataSet.FindField(incoming.FieldName())) {
            target->AssignValue(incoming);
        }
    }
}

} // namespace oxel
