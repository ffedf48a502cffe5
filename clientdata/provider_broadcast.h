#pragma once

// Provider broadcasts: a client dataset registered for a provider receives, as dataset texts,
// the rows other clients changed through that provider. Column 0 of such a dataset is
// "OxelChange" (0 changed, 1 deleted, 2 inserted), column 1 is the server's and ignored, the
// data columns follow and are matched by name; rows are found by the PrimeFields values.
//
// A broadcast is dropped, cached or applied at once (BroadCastAction). Rows for the record
// being edited wait in the edit-row cache or are merged into it field by field; rows for a
// record with pending edits rewrite that record's audit row, so that the pending statement
// still finds the row the server now holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace oxel {

class DataSet;
class TOxelDataSet;
class TOxelBaseClientDataSet;

enum TBroadcastAction : std::uint8_t { baIgnore, baCache, baAuto };

/// Raised instead of the default apply. With DisposeOfDataSet set false the handler takes D
/// over and frees it itself (std::unique_ptr<TOxelDataSet>(&d)).
using TProviderBroadCastEvent =
    std::function<void(TOxelBaseClientDataSet& sender, TOxelDataSet& d, bool& disposeOfDataSet)>;
/// Before each row of D is applied; Handled skips the row.
using TProviderBroadCastBeforeApplyRowEvent =
    std::function<void(TOxelBaseClientDataSet& sender, TOxelDataSet& d, bool& handled)>;
using TProviderBroadCastNotifyEvent =
    std::function<void(TOxelBaseClientDataSet& sender, TOxelDataSet& d)>;
/// D is the merge dataset: "Field", "OldValue", "NewValue", "EditChanged", "Apply".
using TProviderBroadCastEditRowEvent = std::function<void(
    TOxelBaseClientDataSet& sender, TOxelDataSet& d, bool& disposeOfDataSet, bool& handled)>;
using TProviderBroadCastDeleteEditRowEvent =
    std::function<void(TOxelBaseClientDataSet& sender, TOxelDataSet& d, bool& handled)>;

class ProviderBroadcasts;

/// The published options (ProviderBroadCast).
class TProviderBroadCastOptions {
public:
    explicit TProviderBroadCastOptions(ProviderBroadcasts& owner) : m_owner(owner) {}

    bool RegisterForBroadCast() const { return m_register; }
    /// On an open dataset registers (true) or withdraws (false) at once; a closed one
    /// registers after its next complete load.
    void SetRegisterForBroadCast(bool on);
    const std::string& ProviderFilter() const { return m_filter; }
    /// A registered dataset withdraws and registers again with the new filter.
    void SetProviderFilter(const std::string& filter);
    TBroadcastAction BroadCastAction() const { return m_action; }
    /// baCache to baAuto applies the cached broadcasts.
    void SetBroadCastAction(TBroadcastAction action);
    bool CacheBroadcastsWhenEdit() const { return m_cacheWhenEdit; }
    void SetCacheBroadcastsWhenEdit(bool on) { m_cacheWhenEdit = on; }
    bool MergeEditRowBroadcasts() const { return m_mergeEditRow; }
    void SetMergeEditRowBroadcasts(bool on) { m_mergeEditRow = on; }
    bool RetrievePrimeKeyFields() const { return m_retrievePrimeKeys; }
    void SetRetrievePrimeKeyFields(bool on) { m_retrievePrimeKeys = on; }

private:
    ProviderBroadcasts& m_owner;
    bool m_register = false;
    std::string m_filter;
    TBroadcastAction m_action = baAuto;
    bool m_cacheWhenEdit = false;
    bool m_mergeEditRow = false;
    bool m_retrievePrimeKeys = false;
};

/// A client dataset's broadcast work: registration, the caches and the apply.
class ProviderBroadcasts {
public:
    static constexpr const char* resProviderRequired = "Provider required!";

    explicit ProviderBroadcasts(TOxelBaseClientDataSet& dataSet);
    ~ProviderBroadcasts();
    ProviderBroadcasts(const ProviderBroadcasts&) = delete;
    ProviderBroadcasts& operator=(const ProviderBroadcasts&) = delete;

    TProviderBroadCastOptions& Options() { return m_options; }
    bool Registered() const { return m_registered; }
    /// ProviderName, followed by byte 2 and ServerMethod when that is set.
    std::string ProviderText() const;

    /// Throws EDatabaseError "No Socket! or Socket Not Active" and "Provider required!".
    void Register();
    /// Sends the withdrawal when the socket is usable; the note goes either way.
    void Withdraw();
    /// After a complete load: registers when asked to and a socket can carry it.
    void RegisterAfterLoad();

    /// One broadcast dataset for this dataset; dropped, cached or applied.
    void Receive(std::unique_ptr<TOxelDataSet> d);
    /// Applies the broadcast cache now, unless the dataset cannot take it (closed, editing,
    /// waiting for a delayed result), when it stays.
    void ApplyBroadcastCache();
    void AfterPost();
    void AfterCancel();
    /// Drops both caches (the dataset closed).
    void DropCaches();

    TOxelDataSet* BroadcastCache() const { return m_broadcastCache.get(); }
    TOxelDataSet* EditRowCache() const { return m_editRowCache.get(); }
    std::recursive_mutex& Lock() { return m_lock; }
    /// True while a broadcast is being applied: the dataset's own posts are not user edits.
    bool Applying() const { return m_applying; }

private:
    /// Rows may go into the dataset now: none is being applied, and the dataset is open,
    /// browsing (moving its cursor posts no edit) and waits for no delayed result.
    bool ReadyToApply() const;
    void Cache(std::unique_ptr<TOxelDataSet> d);
    void Apply(std::unique_ptr<TOxelDataSet> d);
    void ApplyOnce(std::unique_ptr<TOxelDataSet> d);
    void DefaultApply(TOxelDataSet& d);
    void ApplyRow(TOxelDataSet& d);
    /// Merges D's current row into the dataset's current record (audit row current).
    void MergeRow(TOxelDataSet& d);
    /// Positions the audit dataset on the row whose prime values are D's row's.
    bool LocateAuditRow(TOxelDataSet& d);
    /// The current audit row takes D's data columns.
    void AuditTakesRow(TOxelDataSet& d);
    bool LocateRecord(TOxelDataSet& d);
    /// Puts target on the row whose PrimeFields values are d's; false when a key is missing.
    bool LocateByPrimeFields(TOxelDataSet& d, DataSet& target);
    /// D's row has the current record's prime values (all of them).
    bool ConcernsCurrentRecord(TOxelDataSet& d);
    void CopyDataColumns(TOxelDataSet& d);

    TOxelBaseClientDataSet& m_dataSet;
    TProviderBroadCastOptions m_options;
    bool m_registered = false;
    std::string m_registeredText;
    std::unique_ptr<TOxelDataSet> m_broadcastCache;
    std::unique_ptr<TOxelDataSet> m_editRowCache;
    std::recursive_mutex m_lock;
    bool m_applying = false;
};

} // namespace oxel
